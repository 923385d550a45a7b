#include "engine/injected_scripts.hpp"

namespace vorn::engine {

std::string_view socket_removal_script() {
  return R"JS((() => {
  const names = ["WebSocket", "WebSocketStream", "WebTransport", "RTCPeerConnection",
                 "webkitRTCPeerConnection", "RTCDataChannel", "RTCSessionDescription", "RTCIceCandidate"];
  for (const name of names) {
    try { delete globalThis[name]; } catch (e) {}
    try {
      Object.defineProperty(globalThis, name, { value: undefined, writable: false, configurable: false });
    } catch (e) {}
  }
})();)JS";
}

std::string_view connection_policy_script() {
  // The parser makes the head before any script of the page can run, and the observer's turn
  // comes before the parser runs the first one.
  static const std::string script = R"JS((() => {
  const policy = ")JS" + std::string(connection_policy) + R"JS(";
  const place = () => {
    if (!document.head) return false;
    const meta = document.createElement("meta");
    meta.httpEquiv = "Content-Security-Policy";
    meta.content = policy;
    document.head.prepend(meta);
    meta.remove();
    return true;
  };
  if (place()) return;
  const observer = new MutationObserver(() => { if (place()) observer.disconnect(); });
  observer.observe(document, { childList: true, subtree: true });
})();)JS";
  return script;
}

std::string_view referrer_meta_script() {
  return R"JS((() => {
  const place = () => {
    if (!document.head) return false;
    const meta = document.createElement("meta");
    meta.name = "referrer";
    meta.content = "same-origin";
    document.head.prepend(meta);
    return true;
  };
  const observer = new MutationObserver(() => { if (place()) observer.disconnect(); });
  observer.observe(document, { childList: true, subtree: true });
})();)JS";
}

std::string press_judge_script(std::string_view name) {
  // A press is judged once, at its start, by the first listener of the window: added before the
  // page's first line, it runs before any listener of the page, so a page that stops pointerdown
  // in its own capture listener cannot hide the press from it. A start that reached the control
  // lets the whole press through wherever its release lands (a modal menu takes the mouse from
  // the body); a start that missed it is cancelled with the rest of the press, before the page
  // sees any of it. Only what the page cannot reach is used, taken before the page runs.
  std::string script = R"JS(((name) => {
  const listen = EventTarget.prototype.addEventListener;
  const path = Event.prototype.composedPath;
  const cancel = Event.prototype.preventDefault;
  const stop = Event.prototype.stopImmediatePropagation;
  const typeOf = Object.getOwnPropertyDescriptor(Event.prototype, "type").get;
  const boxOf = Element.prototype.getBoundingClientRect;
  const connected = Object.getOwnPropertyDescriptor(Node.prototype, "isConnected").get;
  const pointOf = { x: Object.getOwnPropertyDescriptor(MouseEvent.prototype, "clientX").get,
                    y: Object.getOwnPropertyDescriptor(MouseEvent.prototype, "clientY").get };
  const later = setTimeout, unschedule = clearTimeout;
  let press = null;
  const end = () => {
    if (press) unschedule(press.expiry);
    press = null;
  };
  const judge = (event) => {
    if (!press || !event.isTrusted) return;
    if (press.verdict === null) {
      // Only a press's start is judged: a release of a press made before the arming is not ours.
      const type = typeOf.call(event);
      if (type !== "pointerdown" && type !== "mousedown") return;
      const nodes = path.call(event);
      let reached = false;
      for (let i = 0; i < nodes.length; i++) if (nodes[i] === press.el) reached = true;
      press.verdict = reached ? "reached" : "missed";
    }
    if (press.verdict === "missed") {
      cancel.call(event);
      stop.call(event);
      return;
    }
    // A press that reached the control whose release the page moved the control away from (a
    // feed adding a row above it) gives the control no click: the engine says so.
    const type = typeOf.call(event);
    if (type === "click") {
      const nodes = path.call(event);
      for (let i = 0; i < nodes.length; i++) if (nodes[i] === press.el) press.clicked = true;
    }
    if ((type === "pointerup" || type === "mouseup") && connected.call(press.el)) {
      const box = boxOf.call(press.el);
      const x = pointOf.x.call(event), y = pointOf.y.call(event);
      press.slipped = box.width > 0 && box.height > 0 && !(x >= box.left && x < box.right && y >= box.top && y < box.bottom);
    }
  };
  for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "click"]) listen.call(window, type, judge, true);
  listen.call(window, name + "-arm", (event) => {
    end();
    // Should the engine never come back for it, the judge stands down by itself.
    press = { el: path.call(event)[0], verdict: null, clicked: false, slipped: false, expiry: later(end, 30000) };
    cancel.call(event);
  }, true);
  const answer = (verdict) => (event) => { if (press && press.verdict === verdict) cancel.call(event); };
  listen.call(document, name + "-reached", answer("reached"));
  listen.call(document, name + "-missed", answer("missed"));
  listen.call(document, name + "-slipped", (event) => {
    if (press && press.verdict === "reached" && press.slipped && !press.clicked) cancel.call(event);
  });
  listen.call(document, name + "-end", end);
}))JS";
  script += "(\"" + std::string(name) + "\");";
  return script;
}

}  // namespace vorn::engine
