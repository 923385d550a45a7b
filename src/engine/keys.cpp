/*
 * Sends a key to the page as two awaited DevTools events, down then up, and stops at the first
 * that fails.
 */
#include "engine/keys.hpp"

namespace vorn::engine {

boost::asio::awaitable<Step<void>> press_key(const EngineHandle& engine, const Place& place, Key key) {
  for (const char* type : {"keyDown", "keyUp"}) {
    const Json event{{"type", type}, {"key", key.name}, {"code", key.name}, {"windowsVirtualKeyCode", key.code},
                     {"nativeVirtualKeyCode", key.code}};
    CallResult sent = co_await devtools_call(engine, &place.session_id, "Input.dispatchKeyEvent", event, call_deadline);
    if (!sent) {
      // These two words pass through as the detail because they name the cause; other errors
      // become act.
      const bool named = sent.error() == "timeout" || sent.error() == "navigating";
      co_return std::unexpected(OpError::with_detail("action_failed", named ? sent.error() : "act"));
    }
  }
  co_return Step<void>{};
}

}  // namespace vorn::engine
