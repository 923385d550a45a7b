#pragma once
// The signed-in session's bearer token as the subsystems below the account ask for it: the account
// keeps the session, start-up hands its source down.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vorn {

class HttpClient;

// A token; nothing when nobody is signed in at that address; or a sentence for the person.
using TokenResult = std::expected<std::optional<std::string>, std::string>;

// The session of one service address, asked through the caller's own client: the current token, and
// a fresh one after the service refused `refused`.
struct SessionTokens {
  std::function<boost::asio::awaitable<TokenResult>(HttpClient& client)> current;
  std::function<boost::asio::awaitable<TokenResult>(HttpClient& client, std::string refused)> refresh;
};

}  // namespace vorn
