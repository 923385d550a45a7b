#pragma once
// Password sign-in and the reading of the service's sign-in answers, shared with single sign-on
// and two-step enrolment.
#include "account/account_hooks.hpp"
#include "account/stores.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

class HttpClient;
struct AppState;

struct SignInStep {
  enum class Kind { signed_in, two_factor, setup_two_factor };
  Kind kind = Kind::signed_in;
  Json rest;                 // signed_in: the answer without its token members
  std::string enroll_token;  // setup_two_factor: possibly empty
};

// "Vorn Desktop on <host>" (the host without trailing ".local"), or "Vorn Desktop".
std::string device_name();
// {"name": device_name(), "platform": "linux"}
Json device_info();
// {"status": "signed_in" | "two_factor" | "setup_two_factor"}
Json sign_in_status_json(SignInStep::Kind kind);

// POST {server}/api/portal{route} with the body (no session); a 2xx answer's tokens are stored.
boost::asio::awaitable<std::expected<SignInStep, std::string>> sign_in_answer(HttpClient& client, SessionStore& store,
                                                                            std::string server, std::string_view route,
                                                                            Json body);

// The command `auth_sign_in`: the status reply, or a sentence.
boost::asio::awaitable<std::expected<Json, std::string>> auth_sign_in(AppState& st, const AccountHooks& hooks,
                                                                    std::string email, std::string password,
                                                                    std::optional<std::string> code);

}  // namespace vorn
