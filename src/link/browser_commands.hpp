#pragma once
// The interface's commands for the browser on this computer: its status, turning it on or off for
// one assistant (at the service, in the settings and in the link), and bringing it to the front.
#include "core/api_error.hpp"
#include "ground/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

namespace vorn {

struct AppState;

// The one request about the browser feature: GET without `on`, PUT {"on": on} with it.
boost::asio::awaitable<std::expected<Json, ApiError>> computer_browser_call(AppState& st, const std::string& server,
                                                                       const std::string& assistant,
                                                                       std::optional<bool> on);

boost::asio::awaitable<CommandResult> computer_browser_status_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> computer_browser_set_command(CommandContext& ctx);
CommandResult computer_browser_front_command(CommandContext& ctx);

}  // namespace vorn
