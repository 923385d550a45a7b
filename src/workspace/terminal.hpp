#pragma once
// The folder workspace's plain command line: each command runs once under the user's login shell
// in the chosen folder, without input or terminal emulation, and its output reaches the interface
// in chunks as `terminal-event` until it ends or is stopped.
//
// `terminal-event` is {"type": "output", "term_id", "stream": "stdout"|"stderr", "data", "seq"}, `seq`
// counting a command's output events from 1, or {"type": "exit", "term_id", "code", "stopped"}; what
// a command left running still prints after its exit. `terminal_list` answers, in the order they
// were started, every command of the asking page's account whose shell still runs or whose jobs
// still print through the relay, for a page loaded meanwhile: [{"term_id", "folder_id", "command",
// "seq", "left_out", "left_out_lines", "output": [{"stream", "data"} or {"stream": "exit"}], "exit":
// null or {"code", "stopped"}}], the output being the last lines the window was sent (as many as it
// keeps) up to event `seq`, after `left_out_lines` earlier ones, with the place of the exit when it
// was sent.
// A command belongs to the account the page that ran it named (`page_account`: the service and the
// person, or the demo visit); a page that named none may run none. Its events carry that account,
// and the window hands them to a page of that account only; listing and stopping answer that
// account's pages only, so whoever signs in next neither sees nor ends it.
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

// Starts `command` (trimmed) under `shell` -lc in `folder` (named `folder_id` to the page) and
// answers its terminal id; the command's task registers itself until its exit status is
// collected. Blocking: the start waits on the folder. A command started after `abandoned` says its caller left is ended at once.
// The command belongs to `account`.
std::expected<std::string, std::string> start_terminal_command(App& app, std::shared_ptr<TerminalRegistry> terminals,
                                                               const std::filesystem::path& folder,
                                                               std::string_view folder_id, std::string_view command,
                                                               const std::string& shell,
                                                               const std::function<bool()>& abandoned = {},
                                                               std::string_view account = {});

// Asks every running command to stop; does not wait.
void stop_all_terminals(AppState& st);

// Starts the command on a worker of its own, waiting on the folder a few seconds at most.
boost::asio::awaitable<CommandResult> terminal_run(CommandContext& ctx);
CommandResult terminal_stop(CommandContext& ctx);
CommandResult terminal_list(CommandContext& ctx);

}  // namespace vorn
