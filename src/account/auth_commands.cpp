/*
 * Connects the sign-in functions to the command table and the running application. Each command
 * reads its arguments by name, passes on the application state, in all but one case with a set of
 * hooks, and converts the result to a command response. The hooks are built afresh for every call
 * and refer back to the App. The single sign-on finish can also be started outside a command, as a
 * detached task on the runtime.
 */
#include "account/auth_commands.hpp"

#include "account/sign_in.hpp"
#include "account/sign_out.hpp"
#include "account/sso.hpp"
#include "account/two_step.hpp"
#include "ground/app.hpp"
#include "ground/desktop.hpp"
#include "ground/events.hpp"
#include "ground/runtime.hpp"
#include "platform/badge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace vorn {

namespace {

// Turns a sign-in result into a command response: an error text becomes a CommandError, success
// without a value becomes null.
template <class T>
CommandResult answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(CommandError(std::move(result.error())));
  if constexpr (std::is_void_v<T>) return Json(nullptr);
  else return Json(std::move(*result));
}

}  // namespace

// The hooks hold the App by reference, so it must outlive every copy of them, including one held
// by a task that is still running.
AccountHooks app_account_hooks(App& app) {
  AccountHooks hooks;
  hooks.refresh_running_link = [&app] { return refresh_link(app); };
  hooks.reset_running_link = [&app] { return reset_link(app); };
  hooks.auth_changed = [&app](Json payload) { emit(app, "auth-changed", std::move(payload)); };
  hooks.open_in_browser = [](const std::string& address) { return open_in_browser(address); };
  hooks.clear_badge = [] {
    if (const auto& badge = desktop_layers().badge) badge->show(0);
  };
  return hooks;
}

boost::asio::awaitable<CommandResult> auth_sign_in_command(CommandContext& ctx) {
  co_return answer(co_await auth_sign_in(*ctx.st, app_account_hooks(ctx.app), ctx.args.text("email"),
                                         ctx.args.text("password"), ctx.args.optional_text("code")));
}

// Unlike its neighbours this is a plain function, not a coroutine: the start is answered without
// waiting.
CommandResult auth_sso_start_command(CommandContext& ctx) {
  return answer(auth_sso_start(*ctx.st, app_account_hooks(ctx.app), ctx.args.text("provider"),
                               ctx.args.optional_text("email")));
}

boost::asio::awaitable<CommandResult> auth_sso_finish_command(CommandContext& ctx) {
  co_return answer(co_await auth_sso_finish(*ctx.st, app_account_hooks(ctx.app), ctx.args.text("code")));
}

boost::asio::awaitable<CommandResult> auth_enroll_setup_command(CommandContext& ctx) {
  co_return answer(co_await auth_enroll_setup(*ctx.st, ctx.args.optional_text("email")));
}

boost::asio::awaitable<CommandResult> auth_enroll_finish_command(CommandContext& ctx) {
  co_return answer(co_await auth_enroll_finish(*ctx.st, app_account_hooks(ctx.app), ctx.args.text("code"),
                                               ctx.args.optional_text("email")));
}

boost::asio::awaitable<CommandResult> auth_sign_out_command(CommandContext& ctx) {
  co_return answer(co_await auth_sign_out(*ctx.st, app_account_hooks(ctx.app)));
}

void start_sso_finish(App& app, PendingSignIn pending, std::string code) {
  AppState* st = app.state();
  // Without a state there is nothing to sign in to, so the code is dropped silently.
  if (!st) return;
  // The task is detached, so nobody receives its result; the pending sign-in and code are moved in
  // because this function returns before it ends.
  boost::asio::co_spawn(app.runtime().executor(),
                        sso_finish_task(*st, app_account_hooks(app), std::move(pending), std::move(code)),
                        boost::asio::detached);
}

}  // namespace vorn
