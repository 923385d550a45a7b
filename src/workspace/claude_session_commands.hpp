#pragma once
// The interface's two commands over Claude Code's stored conversations; the reading runs as one
// job on a worker of its own, waited for a few seconds at most.
#include "ground/commands.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vorn {

struct AppState;

// The two commands' work for a chosen folder, as the interface asks for it.
std::expected<Json, std::string> claude_sessions_list(const AppState& st, std::string_view folder_id);
std::expected<Json, std::string> claude_session_load(const AppState& st, std::string_view folder_id,
                                                     std::string_view id);

boost::asio::awaitable<CommandResult> claude_sessions_list_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> claude_session_load_command(CommandContext& ctx);

}  // namespace vorn
