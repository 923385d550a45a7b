#pragma once
// Keys pressed on the page as a person presses them: each goes down and up, to whatever holds the
// page's focus.
#include "engine/op_steps.hpp"

namespace vorn::engine {

struct Key {
  const char* name;
  int code;  // the virtual key code, without which the browser's own controls ignore the key
};
inline constexpr Key home_key{"Home", 36};
inline constexpr Key end_key{"End", 35};
inline constexpr Key page_up{"PageUp", 33};
inline constexpr Key page_down{"PageDown", 34};
inline constexpr Key arrow_up{"ArrowUp", 38};
inline constexpr Key arrow_down{"ArrowDown", 40};
inline constexpr Key escape_key{"Escape", 27};

// Fails with action_failed when either half could not be sent: "timeout" or "navigating" as the
// call failed, else "act".
boost::asio::awaitable<Step<void>> press_key(const EngineHandle& engine, const Place& place, Key key);

}  // namespace vorn::engine
