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

}  // namespace vorn::engine
