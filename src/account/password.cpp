/*
 * Sends the two account changes whose answers bring new session tokens. A command takes its
 * arguments and hooks from the context, the account function builds the body, and
 * `portal_post_tokens` sends it and stores the tokens before handing back what remains. A failure
 * passes through `check_signed_out` on its way up, and `command_result` then wraps it for the
 * command layer.
 */
#include "account/password.hpp"

#include "account/access.hpp"
#include "account/auth_commands.hpp"
#include "account/portal.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"

namespace vorn {

namespace {

constexpr std::chrono::seconds post_limit{30};

Json password_body(const std::string& current, const std::string& fresh) {
  Json body = Json::object();
  body["current"] = current;
  body["new"] = fresh;
  return body;
}

Json code_body(const std::string& code) {
  Json body = Json::object();
  body["code"] = code;
  return body;
}

// The hooks are taken by value so that they live in this coroutine's frame while
// `check_signed_out`, which holds only a reference, is suspended. The first error is returned
// whatever that check finds.
boost::asio::awaitable<std::expected<Json, ApiError>> post_and_check(AppState& st, AccountHooks hooks,
                                                                    std::string path, Json body) {
  auto answer = co_await portal_post_tokens(st, std::move(path), std::move(body));
  if (!answer) co_await check_signed_out(st, hooks, answer.error().status);
  co_return answer;
}

CommandResult command_result(std::expected<Json, ApiError> answer) {
  if (!answer) return std::unexpected(CommandError(std::move(answer.error())));
  return std::move(*answer);
}

}  // namespace

boost::asio::awaitable<std::expected<Json, ApiError>> portal_post_tokens(AppState& st, std::string path, Json body) {
  auto request = portal_request(st, "POST", std::move(path), std::optional<Json>(std::move(body)), post_limit);
  // Copied before the request is moved away, so the tokens are kept under the server the request
  // went to, even if the setting changes meanwhile.
  const std::string server = request.server;
  const auto answer = co_await portal_send(std::move(request));
  if (!answer) co_return std::unexpected(answer.error());
  Json issued = answer_json(answer->content_type, answer->body);
  auto kept = co_await keep_issued_tokens(*st.token_store, server, std::move(issued));
  // Status 0 marks a failure on this side: the service had already answered with success when the
  // tokens could not be kept.
  if (!kept) co_return std::unexpected(make_api_error(0, kept.error()));
  co_return std::move(*kept);
}

boost::asio::awaitable<std::expected<Json, ApiError>> account_password(AppState& st, AccountHooks hooks,
                                                                      std::string current, std::string fresh) {
  co_return co_await post_and_check(st, std::move(hooks), "/password", password_body(current, fresh));
}

boost::asio::awaitable<std::expected<Json, ApiError>> account_2fa_enable(AppState& st, AccountHooks hooks,
                                                                        std::string code) {
  co_return co_await post_and_check(st, std::move(hooks), "/2fa/enable", code_body(code));
}

boost::asio::awaitable<CommandResult> account_password_command(CommandContext& ctx) {
  co_return command_result(co_await account_password(*ctx.st, app_account_hooks(ctx.app), ctx.args.text("current"),
                                                     ctx.args.text("new")));
}

boost::asio::awaitable<CommandResult> account_2fa_enable_command(CommandContext& ctx) {
  co_return command_result(co_await account_2fa_enable(*ctx.st, app_account_hooks(ctx.app), ctx.args.text("code")));
}

}  // namespace vorn
