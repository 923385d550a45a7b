/*
 * Carries a person through two-step enrolment using the pending record in the shared state.
 * auth_enroll_setup exchanges its enroll token for the authenticator's secret, and
 * auth_enroll_finish then sends the first code with the same token. Each call checks the record's
 * age and e-mail afresh, and only a signed-in answer to the second clears it.
 */
#include "account/two_step.hpp"

#include "account/pending.hpp"
#include "account/service_request.hpp"
#include "account/sign_in.hpp"
#include "ground/app_state.hpp"
#include "net/http_client.hpp"
#include "core/utf8.hpp"

namespace vorn {

namespace {

constexpr std::string_view sign_in_again = "Sign in again to set up two-step sign-in";

// The token is copied out of the slot, so nothing refers to the record while the caller waits on
// the network. No record, one that is too old and a different e-mail all give the same message.
std::expected<std::string, std::string> usable_enroll_token(AppState& st, const std::optional<std::string>& email) {
  auto token = st.pending->two_step.with([&](const auto& slot) -> std::optional<std::string> {
    if (!slot) return std::nullopt;
    return pending_two_step(*slot, email);
  });
  if (!token) return std::unexpected(std::string(sign_in_again));
  return *token;
}

// Gives null for a missing member and for a body that is no object, so callers need no check of
// their own.
Json member_or_null(const Json& body, const char* name) {
  if (!body.is_object()) return Json();
  auto found = body.find(name);
  return found == body.end() ? Json() : *found;
}

HttpRequest setup_request(const std::string& server, const std::string& enroll_token) {
  return portal_post(server, "/2fa/enroll/setup", Json{{"enroll_token", enroll_token}});
}

Json setup_answer(const Json& body) {
  return Json{{"secret", member_or_null(body, "secret")}, {"otpauth_uri", member_or_null(body, "otpauth_uri")}};
}

Json enable_body(const std::string& enroll_token, const std::string& code) {
  // Spaces around a pasted code are dropped: " 123456 " is sent as "123456".
  return Json{{"enroll_token", enroll_token}, {"code", std::string(trim_unicode_space(code))}, {"device", device_info()}};
}

// The recovery codes of a signed-in answer: copied as they are, an empty list when absent.
Json finish_answer(const Json& rest) {
  // Only a missing member becomes the empty list; a null sent by the service is passed on as null.
  bool present = rest.is_object() && rest.contains("recovery_codes");
  return Json{{"recovery_codes", present ? rest.at("recovery_codes") : Json::array()}};
}

}  // namespace

// Too old (more than 600 seconds) → unusable. A record made with an e-mail needs the same e-mail
// (trimmed, byte for byte); a record from single sign-on accepts any e-mail or none.
std::optional<std::string> pending_two_step(const PendingTwoStep& record, const std::optional<std::string>& email,
                                            std::chrono::steady_clock::time_point now) {
  if (!still_pending(record.started, now)) return std::nullopt;
  if (record.email) {
    // Only the given e-mail is trimmed here; the recorded one is compared as it stands.
    if (!email || trim_unicode_space(*email) != *record.email) return std::nullopt;
  }
  return record.enroll_token;
}

boost::asio::awaitable<std::expected<Json, std::string>> auth_enroll_setup(AppState& st, std::optional<std::string> email) {
  auto token = usable_enroll_token(st, email);
  if (!token) co_return std::unexpected(token.error());
  auto server = server_url(st);
  auto answer = co_await st.client->send(setup_request(server, *token));
  if (!answer) co_return std::unexpected(network_error_text(answer.error()));
  auto parsed = parse_json_strict(answer->body);
  // The body is parsed before the status is looked at because a refusal's "detail" is wanted too.
  // Text that is not JSON becomes null, which leads a refusal to the fixed message.
  Json body = parsed ? *parsed : Json();
  if (answer->status < 200 || answer->status > 299) {
    auto detail = member_or_null(body, "detail");
    if (detail.is_string()) co_return std::unexpected(detail.get<std::string>());
    co_return std::unexpected(std::string("Couldn't start two-step sign-in"));
  }
  // The pending record stays in place, as finishing needs the same token.
  co_return setup_answer(body);
}

boost::asio::awaitable<std::expected<Json, std::string>> auth_enroll_finish(AppState& st, const AccountHooks& hooks,
                                                                          std::string code,
                                                                          std::optional<std::string> email) {
  auto token = usable_enroll_token(st, email);
  if (!token) co_return std::unexpected(token.error());
  auto step = co_await sign_in_answer(*st.client, *st.token_store, server_url(st), "/2fa/enroll/enable",
                                      enable_body(*token, code));
  if (!step) co_return std::unexpected(step.error());
  // Only a signed-in answer completes the enrolment; the service asking for a code again is a
  // refusal, and the pending enrolment stays for another try.
  if (step->kind == SignInStep::Kind::two_factor) co_return std::unexpected(std::string("2fa_required"));
  if (step->kind == SignInStep::Kind::setup_two_factor) co_return std::unexpected(std::string("2fa_setup_required"));
  // Cleared only now, so every earlier return leaves the enrolment open to another try, and before
  // the wait below, so the used token is not offered meanwhile.
  st.pending->two_step.with([](auto& slot) { slot.reset(); });
  co_await hooks.refresh_running_link();
  co_return finish_answer(step->rest);
}

}  // namespace vorn
