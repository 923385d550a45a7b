#pragma once
// Operations on one control of the current page and on what the page shows: click, type, select,
// the submission a control would send, screenshots and picture addresses.
#include "engine/op_steps.hpp"
#include "linkops/link_ops.hpp"

#include <optional>
#include <string>

namespace vorn::engine {

boost::asio::awaitable<OpOutcome> click_control(const EngineHandle& engine, const LinkRequest& request);
boost::asio::awaitable<OpOutcome> type_into_control(const EngineHandle& engine, const LinkRequest& request);
boost::asio::awaitable<OpOutcome> select_option(const EngineHandle& engine, const LinkRequest& request);
boost::asio::awaitable<OpOutcome> describe_submission(const EngineHandle& engine, const LinkRequest& request);
boost::asio::awaitable<OpOutcome> take_screenshot(const EngineHandle& engine, const LinkRequest& request);
boost::asio::awaitable<OpOutcome> find_pictures(const EngineHandle& engine, const LinkRequest& request);

}  // namespace vorn::engine
