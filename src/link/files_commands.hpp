#pragma once
// The person's four Files commands: the status (what is on, the folders, what the service says,
// the recent record), turning Files on or off for one assistant in agreement with the service,
// and adding or removing a chosen folder. Each answers the same status record.
#include "bridges/files_state.hpp"
#include "ground/commands.hpp"

#include <optional>

namespace vorn {

std::optional<FilesSwitch> read_files_switch(const Json& answer);

boost::asio::awaitable<CommandResult> computer_files_status(CommandContext& ctx);
boost::asio::awaitable<CommandResult> computer_files_set(CommandContext& ctx);
boost::asio::awaitable<CommandResult> computer_files_add_folder(CommandContext& ctx);
boost::asio::awaitable<CommandResult> computer_files_remove_folder(CommandContext& ctx);

}  // namespace vorn
