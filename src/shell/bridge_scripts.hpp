#pragma once
// The two scripts the shell puts into the top frame of its own documents at document start.
// The page script defines `window.__VORN_NATIVE__` in the page's world and holds nothing secret;
// the relay runs in the shell's isolated world, the only world that can reach the channel's
// handler, and is the only holder of the channel key. They talk through DOM events whose
// details are JSON texts (strings cross worlds unchanged; objects would not).
#include <string>
#include <string_view>

namespace vorn::shell {

inline constexpr std::string_view bridge_world = "vorn-shell";
inline constexpr std::string_view channel_handler = "vornChannel";

// `caret_blink_timeout_ms`: how long a focused field's caret blinks before it rests, as the desktop's
// own fields do; 0 when it never rests.
std::string bridge_page_script(std::string_view origin, long long caret_blink_timeout_ms);
std::string bridge_relay_script(std::string_view origin, std::string_view key);

// The function body that delivers one event (arguments `name` and `payload`, both texts) to the
// page through the relay; it refuses any document that is not of `origin`.
std::string event_delivery_body(std::string_view origin);

}  // namespace vorn::shell
