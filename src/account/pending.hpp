#pragma once
// Sign-in hand-shakes waiting for the browser or the person; each is usable for 600 seconds.
#include "core/locked.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace vorn {

inline constexpr std::chrono::seconds pending_lifetime{600};

// A single sign-on or account-connect round trip.
struct PendingSignIn {
  std::string server;
  std::string assistant_id;  // account connect only
  std::string verifier;
  std::string app_state;
  std::optional<std::string> sso_code;
  std::chrono::steady_clock::time_point started;
};

// A two-step enrolment the service asked for.
struct PendingTwoStep {
  std::string enroll_token;
  std::optional<std::string> email;
  std::chrono::steady_clock::time_point started;
};

// The hand-shakes a sign-in may be waiting on, each under its own lock.
struct PendingSignIns {
  Locked<std::optional<PendingSignIn>> sso;
  Locked<std::optional<PendingTwoStep>> two_step;
  Locked<std::optional<PendingSignIn>> connect;
};

struct AppState;
// Empties the three pending hand-shakes, one lock at a time.
void clear_pending_sign_ins(AppState& st);

// Started at most 600 seconds ago (exactly 600 still counts).
inline bool still_pending(std::chrono::steady_clock::time_point started,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
  return now - started <= pending_lifetime;
}

}  // namespace vorn
