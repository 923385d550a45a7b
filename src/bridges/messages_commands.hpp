#pragma once
// The interface's two Messages commands: the bridge's status, and turning it on or off for one
// assistant.
#include "ground/commands.hpp"

namespace vorn {

// The status record, keys in their fixed order.
Json messages_status_reply(const AppState& st);

CommandResult messages_status(CommandContext& ctx);
boost::asio::awaitable<CommandResult> messages_set(CommandContext& ctx);

}  // namespace vorn
