#pragma once
// The working folders and the simple options of the settings, as the interface changes them.
#include "ground/commands.hpp"

namespace vorn {

CommandResult folders_list(CommandContext& ctx);
CommandResult folder_forget(CommandContext& ctx);
CommandResult settings_set_options(CommandContext& ctx);

}  // namespace vorn
