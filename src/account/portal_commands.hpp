#pragma once
// The portal commands as rows of the command table see them, and the generic request itself.
#include "account/account_hooks.hpp"
#include "account/portal_files.hpp"
#include "ground/commands.hpp"

namespace vorn {

// The service's answer as JSON; a 401 after which no session is left tells the interface first.
boost::asio::awaitable<PortalOutcome> portal_api(AppState& st, AccountHooks hooks, ApiReq req);

boost::asio::awaitable<CommandResult> portal_api_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> portal_upload_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> portal_blob_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> tutorial_file_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> portal_save_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> portal_view_command(CommandContext& ctx);

}  // namespace vorn
