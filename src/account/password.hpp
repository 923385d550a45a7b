#pragma once
// Account settings that the service answers with a new session: changing the password and
// switching on two-step sign-in. Their paths are the application's own, not open to the
// interface's generic request command.
#include "account/account_hooks.hpp"
#include "core/api_error.hpp"
#include "ground/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

namespace vorn {

struct AppState;

// Posts the body to "/password" or "/2fa/enable", keeps the session the answer carries and gives
// back the rest of the answer.
boost::asio::awaitable<std::expected<Json, ApiError>> portal_post_tokens(AppState& st, std::string path, Json body);

// The commands' bodies; a 401 tells the interface when no session is left.
boost::asio::awaitable<std::expected<Json, ApiError>> account_password(AppState& st, AccountHooks hooks,
                                                                      std::string current, std::string fresh);
boost::asio::awaitable<std::expected<Json, ApiError>> account_2fa_enable(AppState& st, AccountHooks hooks,
                                                                        std::string code);

boost::asio::awaitable<CommandResult> account_password_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> account_2fa_enable_command(CommandContext& ctx);

}  // namespace vorn
