#pragma once
// Single sign-on in the person's own browser: a PKCE round trip that returns through a `vorn://auth`
// link, then an exchange of the link's code for tokens.
#include "account/account_hooks.hpp"
#include "account/pending.hpp"
#include "account/sign_in.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

namespace vorn {

struct AppState;

struct Pkce {
  std::string verifier;   // 32 random bytes, URL-safe Base64 without padding (43 characters)
  std::string challenge;  // SHA-256 of the verifier's text, encoded the same way
  std::string app_state;  // 24 random bytes, encoded the same way (32 characters)
};

std::expected<Pkce, std::string> make_pkce();

// The service's sign-on page for "google", "microsoft" or "saml"; "unknown sign-in provider" else.
std::expected<std::string, std::string> sign_on_address(const std::string& server, const std::string& provider,
                                                        const std::optional<std::string>& email, const Pkce& pkce);

// A copy of the record while it is at most 600 seconds old.
std::optional<PendingSignIn> pending_sso(const std::optional<PendingSignIn>& slot,
                                         std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The command `auth_sso_start`: {address, opened, problem}. A browser that doesn't open is no failure:
// the answer says so, and the address is there to copy either way.
std::expected<Json, std::string> auth_sso_start(AppState& st, const AccountHooks& hooks, const std::string& provider,
                                                const std::optional<std::string>& email);

// The step of the answer, without the rest of it.
boost::asio::awaitable<std::expected<SignInStep, std::string>> sso_token_exchange(
    HttpClient& client, SessionStore& store, std::string server, const PendingSignIn& pending, std::string code,
    std::optional<std::string> two_step_code);

// After the browser came back with the right state and a code; reports only through `auth-changed`.
boost::asio::awaitable<void> sso_finish_task(AppState& st, AccountHooks hooks, PendingSignIn pending, std::string code);

// The command `auth_sso_finish`: the exchange again, with the two-step code the person typed.
boost::asio::awaitable<std::expected<Json, std::string>> auth_sso_finish(AppState& st, const AccountHooks& hooks,
                                                                       std::string two_step_code);

}  // namespace vorn
