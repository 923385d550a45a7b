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
