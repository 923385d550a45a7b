#pragma once
// The two update commands: whether a newer release is offered, and installing it. Installing
// stops the user's running work only once the new program is in place, then restarts into it.
#include "ground/commands.hpp"
#include "platform/updater.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace vorn {

class App;
struct AppState;

// An updater made from the configuration's "updater" add-on settings alone.
std::expected<UpdaterConfig, std::string> build_updater(const App& app);

// {"configured": false}, {"configured": true, "available": false}, or
// {"configured": true, "available": true, "version": ..., "notes": text or null}.
boost::asio::awaitable<std::expected<Json, std::string>> check_update_status(const App& app, HttpClient& client);

// Downloads, verifies and installs an offered release over `target`, stops sessions, terminals
// and the link, then restarts from `target`. Returns only when nothing was offered (success)
// or something failed; before the installation succeeds nothing is stopped.
boost::asio::awaitable<std::expected<void, std::string>> install_update(const App& app, AppState& st,
                                                                        const std::filesystem::path& target);

boost::asio::awaitable<CommandResult> update_check(CommandContext& ctx);
boost::asio::awaitable<CommandResult> update_install(CommandContext& ctx);

}  // namespace vorn
