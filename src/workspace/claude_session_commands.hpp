#pragma once
// The interface's two commands over Claude Code's stored conversations; the reading runs as one
// job on a worker of its own, waited for a few seconds at most.
#include "ground/commands.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vorn {

struct AppState;

// The two commands' work for a chosen folder, as the interface asks for it from a page serving
// `account`. A conversation a session of another account ran here (handed over or begun) is that
// account's: it is neither listed nor loaded, as if it were not there.
std::expected<Json, std::string> claude_sessions_list(const AppState& st, std::string_view folder_id,
                                                      const std::string& account);
std::expected<Json, std::string> claude_session_load(const AppState& st, std::string_view folder_id,
                                                     std::string_view id, const std::string& account);

boost::asio::awaitable<CommandResult> claude_sessions_list_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> claude_session_load_command(CommandContext& ctx);

}  // namespace vorn
