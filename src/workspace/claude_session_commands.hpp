#pragma once
// The interface's two commands over Claude Code's stored conversations; the reading runs as one
// job on the blocking pool.
#include "app/commands.hpp"

namespace vorn {

boost::asio::awaitable<CommandResult> claude_sessions_list_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> claude_session_load_command(CommandContext& ctx);

}  // namespace vorn
