#pragma once
// Setting a slider as a person does: keys on its focused thumb (Home, End, Page Up and Down, the
// arrows), each value read back, until the slider shows the value wanted.
#include "engine/op_steps.hpp"

namespace vorn::engine {

// `slider` is what the select act answered for the slider it focused: {now, min, max, wanted}.
// Answers the value reached: the one wanted, the nearer of the two steps around it when it lies
// between steps, a neighbouring thumb's when it lies beyond that thumb (one thumb is never pushed
// past or into another's place), or where keys could move it no further; action_failed
// "not_reached" when no key moves it at all, the page left as it was.
boost::asio::awaitable<Step<double>> set_slider(const EngineHandle& engine, const Place& place, const Json& slider);

}  // namespace vorn::engine
