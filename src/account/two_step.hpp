#pragma once
// Two-step enrolment without a session: the authenticator's secret, then its first code, which
// the service answers with the session and the recovery codes.
#include "account/account_hooks.hpp"
#include "account/pending.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

namespace vorn {

struct AppState;

// The enroll token while the record is usable for that e-mail (see the rules in the .cpp).
std::optional<std::string> pending_two_step(const PendingTwoStep& record, const std::optional<std::string>& email,
                                            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// {"secret": ..., "otpauth_uri": ...}
boost::asio::awaitable<std::expected<Json, std::string>> auth_enroll_setup(AppState& st, std::optional<std::string> email);
// {"recovery_codes": ...}
boost::asio::awaitable<std::expected<Json, std::string>> auth_enroll_finish(AppState& st, const AccountHooks& hooks,
                                                                          std::string code,
                                                                          std::optional<std::string> email);

}  // namespace vorn
