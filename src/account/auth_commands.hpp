#pragma once
// The sign-in commands as rows of the command table see them, and the single sign-on finish task
// as the deep-link handler starts it.
#include "account/account_hooks.hpp"
#include "account/pending.hpp"
#include "ground/commands.hpp"

#include <string>

namespace vorn {

class App;

// The hooks of the running application: the link, the event `auth-changed`.
AccountHooks app_account_hooks(App& app);

boost::asio::awaitable<CommandResult> auth_sign_in_command(CommandContext& ctx);
CommandResult auth_sso_start_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> auth_sso_finish_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> auth_enroll_setup_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> auth_enroll_finish_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> auth_sign_out_command(CommandContext& ctx);

// Starts the finish task on the runtime for a `vorn://auth` link that matched the pending round trip.
void start_sso_finish(App& app, PendingSignIn pending, std::string code);

}  // namespace vorn
