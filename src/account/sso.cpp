/*
 * Runs single sign-on through the browser with a PKCE proof. auth_sso_start records the verifier
 * and state in the pending slot and opens the address; sso_finish_task later trades the returned
 * code for a session and reports through auth_changed. If the service wants a two-step code, the
 * task keeps the sign-on code in the slot, and auth_sso_finish repeats the exchange with both. The
 * slot thus links the three calls, and a new start replaces it.
 */
#include "account/sso.hpp"

#include "account/pending.hpp"
#include "core/encoding.hpp"
#include "core/utf8.hpp"
#include "ground/app_state.hpp"

namespace vorn {

namespace {

std::optional<std::string> random_text(std::size_t bytes) {
  auto random = random_bytes(bytes);
  if (!random) return std::nullopt;
  return base64url_encode(*random);
}

// Every byte but ASCII letters and digits as "%" and two upper-case hexadecimal digits.
std::string encode_all(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char is undefined for isalnum and would index outside
  // the table. "@" is 0x40 and gives "%40".
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A single sign-on has no e-mail of its own, so the enrolment accepts any.
void keep_enrolment(AppState& st, const SignInStep& step) {
  st.pending->two_step.with([&](auto& slot) {
    slot = PendingTwoStep{step.enroll_token, std::nullopt, std::chrono::steady_clock::now()};
  });
}

// Here "code" is the code from the browser round trip and the two-step code is "code_2fa", whereas
// the password sign-in sends its two-step code as "code".
Json exchange_body(const PendingSignIn& pending, const std::string& code, const std::optional<std::string>& two_step_code) {
  Json body = {{"code", code}, {"code_verifier", pending.verifier}, {"state", pending.app_state}, {"device", device_info()}};
  if (two_step_code) {
    std::string trimmed(trim_unicode_space(*two_step_code));
    if (!trimmed.empty()) body["code_2fa"] = trimmed;
  }
  return body;
}

Json failure_payload(const std::string& sentence) { return Json{{"status", "error"}, {"error", sentence}}; }

void forget_round_trip(AppState& st) {
  st.pending->sso.with([](auto& slot) { slot.reset(); });
}

}  // namespace

// The challenge is the hash of the verifier's encoded text, not of the 32 raw bytes, because the
// text is what the service receives and hashes in the exchange.
std::expected<Pkce, std::string> make_pkce() {
  auto verifier = random_text(32);
  auto app_state = random_text(24);
  if (!verifier || !app_state) return std::unexpected(std::string("couldn't get random bytes from the system"));
  return Pkce{*verifier, base64url_encode(sha256(*verifier)), *app_state};
}

// Only the three exact provider names are accepted, so no other text reaches the path. The e-mail
// is free text and gets escaped; an absent one is sent as an empty value.
std::expected<std::string, std::string> sign_on_address(const std::string& server, const std::string& provider,
                                                        const std::optional<std::string>& email, const Pkce& pkce) {
  std::string query = "mode=app&challenge=" + pkce.challenge + "&app_state=" + pkce.app_state;
  if (provider == "google" || provider == "microsoft") return server + "/oauth/" + provider + "/sso?" + query;
  if (provider == "saml")
    return server + "/saml/start?" + query + "&email=" + encode_all(trim_unicode_space(email.value_or("")));
  return std::unexpected(std::string("unknown sign-in provider"));
}

// An expired record reads as none but is not removed from the slot.
std::optional<PendingSignIn> pending_sso(const std::optional<PendingSignIn>& slot, std::chrono::steady_clock::time_point now) {
  if (!slot || !still_pending(slot->started, now)) return std::nullopt;
  return slot;
}

std::expected<Json, std::string> auth_sso_start(AppState& st, const AccountHooks& hooks, const std::string& provider,
                                                const std::optional<std::string>& email) {
  clear_pending_sign_ins(st);
  auto server = server_url(st);
  auto pkce = make_pkce();
  if (!pkce) return std::unexpected(pkce.error());
  auto address = sign_on_address(server, provider, email, *pkce);
  if (!address) return std::unexpected(address.error());
  // Stored before the browser opens, so that a quick return finds its verifier. A failure above
  // leaves nothing pending, since the old records are already cleared.
  st.pending->sso.with([&](auto& slot) {
    slot = PendingSignIn{server, {}, pkce->verifier, pkce->app_state, std::nullopt, std::chrono::steady_clock::now()};
  });
  // The round trip stays pending either way: the person can finish it from the address by hand.
  const auto opened = hooks.open_in_browser(*address);
  return Json{{"address", *address}, {"opened", opened.has_value()}, {"problem", opened ? Json() : Json(opened.error())}};
}

// Pending is a reference held across the wait, so the caller must keep it alive; both callers have
// it in their own coroutine frame.
boost::asio::awaitable<std::expected<SignInStep, std::string>> sso_token_exchange(
    HttpClient& client, SessionStore& store, std::string server, const PendingSignIn& pending, std::string code,
    std::optional<std::string> two_step_code) {
  auto step = co_await sign_in_answer(client, store, std::move(server), "/token/sso",
                                      exchange_body(pending, code, two_step_code));
  if (step) step->rest = Json();
  co_return step;
}

// Takes its own copies of the hooks, record and code, so it can outlive the caller's. With no
// return value, auth_changed is its one way to report, failures included.
boost::asio::awaitable<void> sso_finish_task(AppState& st, AccountHooks hooks, PendingSignIn pending, std::string code) {
  auto step = co_await sso_token_exchange(*st.client, *st.token_store, pending.server, pending, code, std::nullopt);
  if (!step) {
    hooks.auth_changed(failure_payload(step.error()));
    co_return;
  }
  switch (step->kind) {
    case SignInStep::Kind::setup_two_factor:
      forget_round_trip(st);
      keep_enrolment(st, *step);
      break;
    case SignInStep::Kind::two_factor:
      // Writes to the shared slot, not to this task's copy, because auth_sso_finish reads it
      // there. The slot may have been emptied during the exchange, and then it stays empty.
      st.pending->sso.with([&](auto& slot) {
        if (slot) slot->sso_code = code;
      });
      break;
    case SignInStep::Kind::signed_in:
      forget_round_trip(st);
      co_await hooks.refresh_running_link();
      break;
  }
  hooks.auth_changed(sign_in_status_json(step->kind));
}

boost::asio::awaitable<std::expected<Json, std::string>> auth_sso_finish(AppState& st, const AccountHooks& hooks,
                                                                       std::string two_step_code) {
  // Copies the record out, so the exchange doesn't depend on the slot staying unchanged while it
  // waits.
  auto pending = st.pending->sso.with([](const auto& slot) { return pending_sso(slot); });
  // Without a sign-on code the browser part hasn't reached the two-step question, so there is
  // nothing to finish.
  if (!pending || !pending->sso_code) co_return std::unexpected(std::string("Start the sign-in again"));
  auto step = co_await sso_token_exchange(*st.client, *st.token_store, pending->server, *pending, *pending->sso_code,
                                          std::move(two_step_code));
  // The slot is kept on failure, so another code can be tried while the record is still pending.
  if (!step) co_return std::unexpected(step.error());
  switch (step->kind) {
    case SignInStep::Kind::signed_in:
      forget_round_trip(st);
      co_await hooks.refresh_running_link();
      break;
    case SignInStep::Kind::setup_two_factor:
      // The person goes on with the enrolment commands; the round trip record stays as it is.
      keep_enrolment(st, *step);
      break;
    case SignInStep::Kind::two_factor:
      break;
  }
  co_return sign_in_status_json(step->kind);
}

}  // namespace vorn
