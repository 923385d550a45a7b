#pragma once
// What the sign-in commands need from the rest of the application, handed in by their callers so
// that the commands run the same against the shell and in tests.
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <string>

namespace vorn {

struct AccountHooks {
  std::function<boost::asio::awaitable<void>()> refresh_running_link;
  std::function<boost::asio::awaitable<void>()> reset_running_link;
  std::function<void(Json payload)> auth_changed;  // the event `auth-changed`
  std::function<std::expected<void, std::string>(const std::string& address)> open_in_browser;
  std::function<void()> clear_badge;  // skipped while the shell has no badge
};

}  // namespace vorn
