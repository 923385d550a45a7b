/*
 * Signs in with a password and turns the service's answer into one of three steps: signed in, code
 * needed, or two-step enrolment needed. auth_sign_in sends the body through sign_in_answer, which
 * stores the tokens before it reports success, and then acts on the step. Enrolment leaves a
 * record in the shared pending state for later commands; a needed code leaves nothing, so the
 * caller signs in again with the code added.
 */
#include "account/sign_in.hpp"

#include "account/access.hpp"
#include "account/pending.hpp"
#include "account/service_request.hpp"
#include "core/api_error.hpp"
#include "ground/app_state.hpp"
#include "net/http_client.hpp"
#include "core/utf8.hpp"

#include <unistd.h>

#include <cstdlib>

namespace vorn {

namespace {

// A value that isn't UTF-8 counts as unset because it would end up in a JSON body. An empty value
// counts as set, so it stops the search in host_name.
std::optional<std::string> unicode_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Linux desktops rarely export HOSTNAME, so the system's own name comes last.
std::string host_name() {
  if (auto name = unicode_variable("HOSTNAME")) return *name;
  if (auto name = unicode_variable("COMPUTERNAME")) return *name;
  // Zero filled and offered one byte short, so the text stays terminated even if a long name is
  // cut off.
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) == 0 && is_valid_utf8(buffer)) return buffer;
  return {};
}

// An empty detail counts as none, so sign_in_answer falls back to "Vorn answered 500" and the
// like, not a blank sentence.
std::optional<std::string> detail_text(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto found = body.find("detail");
  if (found == body.end() || !found->is_string() || found->get<std::string>().empty()) return std::nullopt;
  return found->get<std::string>();
}

// A blank code is left out, as if none had been typed. The password goes as typed, spaces
// included.
Json sign_in_body(const std::string& email, const std::string& password, const std::optional<std::string>& code) {
  Json body = {{"email", email}, {"password", password}, {"device", device_info()}};
  if (code) {
    std::string trimmed(trim_unicode_space(*code));
    if (!trimmed.empty()) body["code"] = trimmed;
  }
  return body;
}

}  // namespace

// The suffix is removed repeatedly: "desk.local.local" becomes "desk", and a bare ".local" leaves
// the plain name.
std::string device_name() {
  std::string name = host_name();
  while (name.ends_with(".local")) name.resize(name.size() - 6);
  return name.empty() ? "Vorn Desktop" : "Vorn Desktop on " + name;
}

Json device_info() { return Json{{"name", device_name()}, {"platform", "linux"}}; }

Json sign_in_status_json(SignInStep::Kind kind) {
  switch (kind) {
    case SignInStep::Kind::two_factor:
      return Json{{"status", "two_factor"}};
    case SignInStep::Kind::setup_two_factor:
      return Json{{"status", "setup_two_factor"}};
    case SignInStep::Kind::signed_in:
      break;
  }
  return Json{{"status", "signed_in"}};
}

boost::asio::awaitable<std::expected<SignInStep, std::string>> sign_in_answer(HttpClient& client, SessionStore& store,
                                                                            std::string server, std::string_view route,
                                                                            Json body) {
  auto answer = co_await client.send(portal_post(server, route, body));
  if (!answer) co_return std::unexpected(network_error_text(answer.error()));
  auto status = answer->status;
  auto parsed = parse_json_strict(answer->body);
  if (status >= 200 && status <= 299) {
    if (!parsed) co_return std::unexpected(std::string(answer_not_understood));
    auto rest = co_await keep_issued_tokens(store, server, std::move(*parsed));
    if (!rest) co_return std::unexpected(rest.error());
    co_return SignInStep{SignInStep::Kind::signed_in, std::move(*rest), {}};
  }
  auto detail = parsed ? detail_text(*parsed) : std::nullopt;
  if (!detail) co_return std::unexpected("Vorn answered " + std::to_string(status));
  // Status and detail must both match; a 401 with another detail is an ordinary failure that shows
  // the detail.
  if (status == 401 && *detail == "2fa_required") co_return SignInStep{SignInStep::Kind::two_factor, {}, {}};
  if (status == 403 && *detail == "2fa_setup_required") {
    auto token = parsed->find("enroll_token");
    // A missing or non-text token still leads to enrolment, with an empty token.
    std::string enroll_token = token != parsed->end() && token->is_string() ? token->get<std::string>() : "";
    co_return SignInStep{SignInStep::Kind::setup_two_factor, {}, std::move(enroll_token)};
  }
  co_return std::unexpected(*detail);
}

boost::asio::awaitable<std::expected<Json, std::string>> auth_sign_in(AppState& st, const AccountHooks& hooks,
                                                                    std::string email, std::string password,
                                                                    std::optional<std::string> code) {
  // Happens before anything is sent, so even a failed attempt drops an earlier unfinished sign-in.
  clear_pending_sign_ins(st);
  auto server = server_url(st);
  std::string trimmed_email(trim_unicode_space(email));
  auto step = co_await sign_in_answer(*st.client, *st.token_store, server, "/login",
                                      sign_in_body(trimmed_email, password, code));
  if (!step) co_return std::unexpected(step.error());
  switch (step->kind) {
    case SignInStep::Kind::setup_two_factor:
      st.pending->two_step.with([&](auto& slot) {
        slot = PendingTwoStep{step->enroll_token, trimmed_email, std::chrono::steady_clock::now()};
      });
      break;
    case SignInStep::Kind::signed_in:
      // The tokens are already stored at this point, and the status is returned only after the
      // hook has finished.
      co_await hooks.refresh_running_link();
      break;
    case SignInStep::Kind::two_factor:
      break;
  }
  co_return sign_in_status_json(step->kind);
}

}  // namespace vorn
