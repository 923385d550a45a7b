#pragma once
// The two settings that reach far into the rest of the system: the service address and demo mode.
// Both bring the link in line afterwards, since its target depends on them.
#include "ground/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

namespace vorn {

class App;
struct AppState;

// Stops what belongs to the old address, stores the new one and answers the address now in use.
boost::asio::awaitable<std::expected<std::string, std::string>> set_server_address(const App& app, AppState& st,
                                                                                   std::optional<std::string> typed);
boost::asio::awaitable<std::expected<void, std::string>> set_demo_mode(const App& app, AppState& st, bool on);

boost::asio::awaitable<CommandResult> settings_set_server(CommandContext& ctx);
boost::asio::awaitable<CommandResult> set_demo(CommandContext& ctx);

}  // namespace vorn
