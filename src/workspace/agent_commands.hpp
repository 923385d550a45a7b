#pragma once
// The interface's command that tells which agents are installed.
#include "ground/commands.hpp"

namespace vorn {

boost::asio::awaitable<CommandResult> agents_detect_command(CommandContext& ctx);

}  // namespace vorn
