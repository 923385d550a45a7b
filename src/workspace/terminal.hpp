#pragma once
// The folder workspace's plain command line: each command runs once under the user's login shell
// in the chosen folder, without input or terminal emulation, and its output reaches the interface
// in chunks as `terminal-event` until it ends or is stopped.
#include "ground/app_state.hpp"
#include "ground/commands.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Starts `command` (trimmed) under `shell` -lc in `folder` and answers its terminal id; the
// command's task registers itself until its exit status is collected. Blocking: the start waits
// on the folder. A command started after `abandoned` says its caller left is ended at once.
std::expected<std::string, std::string> start_terminal_command(App& app, std::shared_ptr<TerminalRegistry> terminals,
                                                               const std::filesystem::path& folder,
                                                               std::string_view command, const std::string& shell,
                                                               const std::function<bool()>& abandoned = {});

// Asks every running command to stop; does not wait.
void stop_all_terminals(AppState& st);

// Starts the command on a worker of its own, waiting on the folder a few seconds at most.
boost::asio::awaitable<CommandResult> terminal_run(CommandContext& ctx);
CommandResult terminal_stop(CommandContext& ctx);

}  // namespace vorn
