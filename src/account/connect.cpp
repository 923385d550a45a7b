/*
 * Runs the two halves of linking an outside account to an assistant, with a browser round trip
 * between them. The first half checks the request, makes a PKCE pair, asks the service for a
 * sign-in page and stores a hand-shake in the shared pending connect slot before opening that
 * page. The second half takes a hand-shake and a code, posts both to the service and hands the
 * outcome to a callback, which the app wiring turns into an event. The hand-shake carries the
 * server address across, so both halves talk to the same server even if the setting changes
 * meanwhile.
 */
#include "account/connect.hpp"

#include "account/auth_commands.hpp"
#include "account/pending.hpp"
#include "account/portal.hpp"
#include "account/sso.hpp"
#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/desktop.hpp"
#include "ground/events.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <array>
#include <chrono>

namespace vorn {

namespace {

constexpr std::array<std::string_view, 3> connect_providers{"google", "microsoft", "slack"};
constexpr std::chrono::seconds start_limit{30};
constexpr std::chrono::seconds finish_limit{60};

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Only the challenge leaves here; the verifier stays in the pending hand-shake until the finish.
// Absent optional values are sent as explicit nulls, so the body has the same keys each time.
Json start_body(const Pkce& pkce, const ConnectArgs& args) {
  Json body = Json::object();
  body["challenge"] = pkce.challenge;
  body["app_state"] = pkce.app_state;
  body["context_id"] = text_or_null(args.context_id);
  body["label"] = text_or_null(args.label);
  body["login_hint"] = text_or_null(args.login_hint);
  return body;
}

// The `state` sent here is the same value that the start sent as `app_state`; the verifier lets
// the service match this request to the earlier challenge.
Json finish_body(const PendingSignIn& pending, const std::string& code) {
  Json body = Json::object();
  body["code"] = code;
  body["code_verifier"] = pending.verifier;
  body["state"] = pending.app_state;
  return body;
}

// The address of the service's own connect page for this provider, or nothing.
std::optional<std::string> connect_page(const Json& answer, const std::string& server, const std::string& provider) {
  if (!answer.is_object()) return std::nullopt;
  const auto url = answer.find("url");
  if (url == answer.end() || !url->is_string()) return std::nullopt;
  const auto address = url->get<std::string>();
  // For "slack" the address must begin with the server followed by "/oauth/slack/app?". The
  // closing "?" matters: without it a path such as "/oauth/slack/apple" would pass too.
  if (!address.starts_with(server + "/oauth/" + provider + "/app?")) return std::nullopt;
  return address;
}

PendingSignIn connect_hand_shake(const std::string& server, const std::string& agent_id, const Pkce& pkce) {
  PendingSignIn pending;
  pending.server = server;
  pending.assistant_id = agent_id;
  pending.verifier = pkce.verifier;
  pending.app_state = pkce.app_state;
  pending.started = std::chrono::steady_clock::now();
  return pending;
}

// Both values become part of a request path, so they are checked before it is built. The provider
// match is exact: "slack" passes, "Slack" does not.
bool connectable(const ConnectArgs& args) {
  return is_safe_id(args.agent_id) &&
         std::find(connect_providers.begin(), connect_providers.end(), args.provider) != connect_providers.end();
}

Json connect_failure(const ApiError& error) { return Json{{"error", error.detail}}; }

}  // namespace

boost::asio::awaitable<std::expected<void, ApiError>> connect_start(AppState& st, AccountHooks hooks,
                                                                    ConnectArgs args) {
  if (!connectable(args)) co_return std::unexpected(make_api_error(400, "That account can't be connected"));
  // Read once, before the wait: the request, the page check and the hand-shake must agree on one
  // server.
  const std::string server = server_url(st);
  auto pkce = make_pkce();
  if (!pkce) co_return std::unexpected(make_api_error(0, pkce.error()));
  auto request = portal_request(st, "POST", "/agents/" + args.agent_id + "/oauth/" + args.provider + "/app-start",
                                std::optional<Json>(start_body(*pkce, args)), start_limit);
  request.server = server;
  const auto answer = co_await portal_call(std::move(request));
  if (!answer) co_return std::unexpected(answer.error());
  const auto page = connect_page(answer_json(answer->content_type, answer->body), server, args.provider);
  if (!page) co_return std::unexpected(make_api_error(502, std::string(answer_not_understood)));
  // Stored before the browser opens, since the link may come back at once. A newer start replaces
  // the slot's content, so an earlier round trip's verifier is lost.
  st.pending->connect.with([&](auto& slot) { slot = connect_hand_shake(server, args.agent_id, *pkce); });
  if (auto opened = hooks.open_in_browser(*page); !opened) co_return std::unexpected(make_api_error(0, opened.error()));
  co_return std::expected<void, ApiError>();
}

// Takes the hand-shake and code by value because the coroutine outlives its caller. The callback
// gets either the service's answer or the error object.
boost::asio::awaitable<void> connect_finish_task(AppState& st, PendingSignIn pending, std::string code,
                                                 std::function<void(Json payload)> account_connected) {
  auto request = portal_request(st, "POST", "/agents/" + pending.assistant_id + "/oauth/app-finish",
                                std::optional<Json>(finish_body(pending, code)), finish_limit);
  request.server = pending.server;
  const auto answer = co_await portal_call(std::move(request));
  account_connected(answer ? answer_json(answer->content_type, answer->body) : connect_failure(answer.error()));
}

boost::asio::awaitable<CommandResult> connect_start_command(CommandContext& ctx) {
  auto hooks = app_account_hooks(ctx.app);
  // Must be filled in before the start, which calls the hook without testing it.
  if (!hooks.open_in_browser) hooks.open_in_browser = [](const std::string& address) { return open_in_browser(address); };
  const auto& args = ctx.args;
  auto started = co_await connect_start(*ctx.st, std::move(hooks),
                                        ConnectArgs{args.text("agentId"), args.text("provider"),
                                                    args.optional_text("contextId"), args.optional_text("label"),
                                                    args.optional_text("loginHint")});
  if (!started) co_return std::unexpected(CommandError(std::move(started.error())));
  // Null means only that the page was opened; whether the account was connected is reported later
  // by the event.
  co_return Json(nullptr);
}

// The task is detached and holds references to the app and its state, so both must outlive it; the
// emitted event is its only result.
void start_connect_finish(App& app, PendingSignIn pending, std::string code) {
  AppState* st = app.state();
  if (!st) return;
  auto emit_connected = [&app](Json payload) { emit(app, "account-connected", std::move(payload)); };
  boost::asio::co_spawn(app.runtime().executor(),
                        connect_finish_task(*st, std::move(pending), std::move(code), std::move(emit_connected)),
                        boost::asio::detached);
}

}  // namespace vorn
