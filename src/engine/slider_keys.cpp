#include "engine/slider_keys.hpp"

#include "engine/keys.hpp"
#include "engine/page_scripts.hpp"

#include <cmath>

namespace vorn::engine {

namespace asio = boost::asio;

namespace {

// A long slider is crossed by page keys, a tenth or ten steps at a time; this bounds a page that
// keeps answering keys without ever arriving.
constexpr int most_keys = 300;

OpError not_reached() { return OpError::with_detail("action_failed", "not_reached"); }

// A key that could not be sent reached nothing.
asio::awaitable<Step<void>> send_key(const EngineHandle& engine, const Place& place, Key key) {
  if (auto pressed = co_await press_key(engine, place, key); !pressed) co_return std::unexpected(not_reached());
  co_return Step<void>{};
}

// The slider named, as the page shows it: its value, whether it holds the keys, and its other
// thumbs' values.
struct SliderLook {
  double now = NAN;
  bool focused = false;
  Json others;            // the values of the slider's other thumbs, in the page's order
  std::size_t below = 0;  // how many of them come before it: the thumbs it may not go under
};

// With `aim`, the slider is given the keys first when the page moved them elsewhere (a slider of
// several thumbs hands them to the thumb a key pushed past its neighbour).
asio::awaitable<Step<SliderLook>> look_at_slider(const EngineHandle& engine, const Place& place, std::int64_t world,
                                                 bool aim) {
  const Json look{{"act", "slider"}, {"aim", aim}};
  auto seen = co_await page_function(engine, place.session_id, world, act_script(), look, "act");
  if (!seen) co_return std::unexpected(seen.error());
  if (!seen->is_object() || seen->contains("code")) co_return std::unexpected(OpError::plain("no_control"));
  const Json now = seen->value("now", Json());
  if (!now.is_number()) co_return std::unexpected(not_reached());
  const Json below = seen->value("below", Json());
  co_return SliderLook{now.get<double>(), seen->value("focused", false) == true, seen->value("others", Json::array()),
                       below.is_number_unsigned() ? below.get<std::size_t>() : 0};
}

// What one key did to the slider: its value after it, or, when the key reached past the slider
// (another thumb of it moved), that it was undone and the value it had before.
struct Moved {
  double now = NAN;
  bool blocked = false;
};

}  // namespace

asio::awaitable<Step<double>> set_slider(const EngineHandle& engine, const Place& place, const Json& slider) {
  const auto number = [&](const char* key) { return slider.value(key, Json()).is_number() ? slider[key].get<double>() : NAN; };
  const double start = number("now");
  double value = start;
  double wanted = number("wanted");
  const double least = number("min"), most = number("max");
  if (!std::isfinite(start) || !std::isfinite(wanted) || !std::isfinite(least) || !std::isfinite(most))
    co_return std::unexpected(not_reached());
  auto world = co_await page_world(engine, place.session_id, place.frame_id);
  if (!world) co_return std::unexpected(world.error());
  auto first = co_await look_at_slider(engine, place, *world, true);
  if (!first) co_return std::unexpected(first.error());
  if (!first->focused) co_return std::unexpected(not_reached());
  // A thumb goes as far as its neighbours, never past them: a value beyond one is set at it. The
  // thumbs before it in the page are those below it, even where two stand at one value.
  for (std::size_t i = 0; i < first->others.size(); ++i) {
    const Json& other = first->others[i];
    if (!other.is_number()) continue;
    wanted = i < first->below ? std::max(wanted, other.get<double>()) : std::min(wanted, other.get<double>());
  }
  // Steps of a slider are often fractions that do not add up exactly.
  const double near = std::max(std::abs(most - least), 1.0) * 1e-9;
  const auto at = [&](double v, double goal) { return std::abs(v - goal) <= near; };
  // Each key goes to the slider named, which is given the keys again first when the page moved them.
  // A key that moves another thumb of the slider went past it: it is undone at once, where the
  // page put the keys (on the thumb pushed), by arrows the other way, one step at a time (a page
  // key back would not undo a push the scale's end cut short), until both thumbs are back. The
  // slider goes no further that way; when the page cannot be put back, the act fails.
  const auto press = [&](Key key, Key back_arrow) -> asio::awaitable<Step<Moved>> {
    auto before = co_await look_at_slider(engine, place, *world, true);
    if (!before) co_return std::unexpected(before.error());
    if (!before->focused) co_return std::unexpected(not_reached());
    if (auto pressed = co_await send_key(engine, place, key); !pressed) co_return std::unexpected(pressed.error());
    auto after = co_await look_at_slider(engine, place, *world, false);
    if (!after) co_return std::unexpected(after.error());
    if (after->others == before->others) co_return Moved{after->now};
    for (int keys = 0; keys < most_keys; ++keys) {
      if (auto undone = co_await send_key(engine, place, back_arrow); !undone) co_return std::unexpected(undone.error());
      auto again = co_await look_at_slider(engine, place, *world, false);
      if (!again) co_return std::unexpected(again.error());
      if (again->others == before->others && at(again->now, before->now)) co_return Moved{before->now, true};
    }
    co_return std::unexpected(not_reached());
  };

  // An end is one key away on a slider of one thumb: beside another thumb, the end key would jump
  // past it and could not be undone by one key.
  const bool alone = first->others.empty();
  if (alone && !at(value, wanted) && (at(wanted, least) || at(wanted, most))) {
    // Alone, it pushes no thumb: the arrow to undo a push is never needed.
    auto moved = co_await press(at(wanted, least) ? home_key : end_key, arrow_up);
    if (!moved) co_return std::unexpected(moved.error());
    value = moved->now;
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
    const Key ahead_arrow = up != arrows_flipped ? arrow_up : arrow_down;
    const Key back_arrow = up != arrows_flipped ? arrow_down : arrow_up;
    auto moved = co_await press(key, back_arrow);
    if (!moved) co_return std::unexpected(moved.error());
    if (moved->blocked) {
      // Against a neighbouring thumb: arrows may still come nearer it, and an arrow goes no further.
      if (!pages) break;
      pages = false;
      continue;
    }
    const double next = moved->now;
    const bool toward = up ? next > value : next < value;
    const bool passed = !at(next, wanted) && (up ? next > wanted : next < wanted);
    if (next == value || (pages && (!toward || passed))) {
      // The page keys do nothing here, or too much: back to where they started, then arrows.
      if (next != value) {
        auto undone = co_await press(back, ahead_arrow);
        if (!undone) co_return std::unexpected(undone.error());
        value = undone->now;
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
        auto undone = co_await press(back, ahead_arrow);
        if (!undone) co_return std::unexpected(undone.error());
        co_return undone->now;
      }
    }
    value = next;
  }
  // Keys that moved it and then no further: the slider goes no nearer (its last step, a
  // neighbouring thumb, or a page that holds it back), and the answer says where it stopped.
  if (at(value, wanted) || between_steps || value != start) co_return value;
  co_return std::unexpected(not_reached());
}

}  // namespace vorn::engine
