#include "engine/slider_keys.hpp"

#include "engine/page_scripts.hpp"

#include <cmath>

namespace vorn::engine {

namespace asio = boost::asio;

namespace {

struct Key {
  const char* name;
  int code;  // the virtual key code, without which the browser's own range input ignores the key
};
constexpr Key home_key{"Home", 36};
constexpr Key end_key{"End", 35};
constexpr Key page_up{"PageUp", 33};
constexpr Key page_down{"PageDown", 34};
constexpr Key arrow_up{"ArrowUp", 38};
constexpr Key arrow_down{"ArrowDown", 40};
// A long slider is crossed by page keys, a tenth or ten steps at a time; this bounds a page that
// keeps answering keys without ever arriving.
constexpr int most_keys = 300;

OpError not_reached() { return OpError::with_detail("action_failed", "not_reached"); }

asio::awaitable<Step<void>> press_key(const EngineHandle& engine, const Place& place, Key key) {
  for (const char* type : {"keyDown", "keyUp"}) {
    const Json event{{"type", type}, {"key", key.name}, {"code", key.name}, {"windowsVirtualKeyCode", key.code},
                     {"nativeVirtualKeyCode", key.code}};
    CallResult sent = co_await devtools_call(engine, &place.session_id, "Input.dispatchKeyEvent", event, call_deadline);
    if (!sent) co_return std::unexpected(not_reached());
  }
  co_return Step<void>{};
}

// The slider's value after a key; not_reached once the thumb lost the focus (keys would go
// elsewhere) or states no value.
asio::awaitable<Step<double>> slider_now(const EngineHandle& engine, const Place& place, std::int64_t world) {
  const Json look{{"act", "slider"}};
  auto seen = co_await page_function(engine, place.session_id, world, act_script(), look, "act");
  if (!seen) co_return std::unexpected(seen.error());
  if (!seen->is_object() || seen->contains("code")) co_return std::unexpected(OpError::plain("no_control"));
  const Json now = seen->value("now", Json());
  if (!now.is_number() || seen->value("focused", false) != true) co_return std::unexpected(not_reached());
  co_return now.get<double>();
}

}  // namespace

asio::awaitable<Step<double>> set_slider(const EngineHandle& engine, const Place& place, const Json& slider) {
  const auto number = [&](const char* key) { return slider.value(key, Json()).is_number() ? slider[key].get<double>() : NAN; };
  const double start = number("now");
  double value = start;
  const double wanted = number("wanted"), least = number("min"), most = number("max");
  if (!std::isfinite(start) || !std::isfinite(wanted) || !std::isfinite(least) || !std::isfinite(most))
    co_return std::unexpected(not_reached());
  auto world = co_await page_world(engine, place.session_id, place.frame_id);
  if (!world) co_return std::unexpected(world.error());
  // Steps of a slider are often fractions that do not add up exactly.
  const double near = std::max(std::abs(most - least), 1.0) * 1e-9;
  const auto at = [&](double v, double goal) { return std::abs(v - goal) <= near; };
  const auto press = [&](Key key) -> asio::awaitable<Step<double>> {
    if (auto pressed = co_await press_key(engine, place, key); !pressed) co_return std::unexpected(pressed.error());
    co_return co_await slider_now(engine, place, *world);
  };

  // An end is one key away.
  if (!at(value, wanted) && (at(wanted, least) || at(wanted, most))) {
    auto moved = co_await press(at(wanted, least) ? home_key : end_key);
    if (!moved) co_return std::unexpected(moved.error());
    value = *moved;
  }
  // Page keys while they do not pass the value wanted, then arrows. An arrow that passes it shows
  // the value lies between two steps: the nearer of them is kept.
  bool pages = true;
  bool arrows_flipped = false;  // a slider whose up arrow lowers it
  bool between_steps = false;
  for (int keys = 0; !at(value, wanted) && !between_steps && keys < most_keys; ++keys) {
    const bool up = wanted > value;
    const Key key = pages ? (up ? page_up : page_down) : (up != arrows_flipped ? arrow_up : arrow_down);
    const Key back = pages ? (up ? page_down : page_up) : (up != arrows_flipped ? arrow_down : arrow_up);
    auto moved = co_await press(key);
    if (!moved) co_return std::unexpected(moved.error());
    const double next = *moved;
    const bool toward = up ? next > value : next < value;
    const bool passed = !at(next, wanted) && (up ? next > wanted : next < wanted);
    if (next == value || (pages && (!toward || passed))) {
      // The page keys do nothing here, or too much: back to where they started, then arrows.
      if (next != value) {
        auto undone = co_await press(back);
        if (!undone) co_return std::unexpected(undone.error());
        value = *undone;
      }
      if (!pages) break;  // an arrow that moves nothing: the slider is stuck
      pages = false;
      continue;
    }
    if (!toward) {
      if (arrows_flipped) break;
      arrows_flipped = true;
      value = next;
      continue;
    }
    if (passed) {
      between_steps = true;
      if (std::abs(value - wanted) < std::abs(next - wanted)) {
        auto undone = co_await press(back);
        if (!undone) co_return std::unexpected(undone.error());
        co_return *undone;
      }
    }
    value = next;
  }
  // Keys that moved it and then no further: the slider goes no nearer (its last step, or a page
  // that holds it back), and the answer says where it stopped.
  if (at(value, wanted) || between_steps || value != start) co_return value;
  co_return std::unexpected(not_reached());
}

}  // namespace vorn::engine
