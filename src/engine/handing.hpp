#pragma once
// Giving the browser to the person and taking it back, with what they typed in secret fields
// wiped from every page and frame before the assistant reads again.
#include "engine/op_fields.hpp"
#include "engine/op_steps.hpp"

namespace vorn::engine {

boost::asio::awaitable<OpOutcome> hand_over_browser(const EngineHandle& engine);
boost::asio::awaitable<OpOutcome> hand_back_browser(const EngineHandle& engine, const LinkRequest& request);

}  // namespace vorn::engine
