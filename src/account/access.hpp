#pragma once
// The bearer token of a service address: used while it has more than 60 seconds left, otherwise
// refreshed one request at a time for the whole process.
#include "account/stores.hpp"
#include "core/json.hpp"
#include "core/unix_time.hpp"
#include "ground/session_tokens.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

class HttpClient;

using UnixClock = std::uint64_t (*)();

inline constexpr std::uint64_t token_margin_seconds = 60;

// Fresh: more than the margin left (equal is not fresh).
bool token_fresh(const Tokens& tokens, std::uint64_t now);

boost::asio::awaitable<TokenResult> access_token(HttpClient& client, SessionStore& store, std::string server,
                                                 UnixClock now = unix_now);

// `last_used` is the token the service just refused (or the stale stored one); when another caller
// already replaced it, the replacement is returned without asking the service again.
boost::asio::awaitable<TokenResult> refresh_tokens(HttpClient& client, SessionStore& store, std::string server,
                                                   std::optional<std::string> last_used, UnixClock now = unix_now);

// The two above for the session of `server` in `store`, for the subsystems that may not name them.
SessionTokens session_tokens(std::shared_ptr<SessionStore> store, std::string server);

// Called on sign-out and on a change of service address: refreshes already asked store nothing.
void end_pending_refreshes();

// Stores a token answer as the session of `server`; gives back the answer without its token members.
boost::asio::awaitable<std::expected<Json, std::string>> keep_issued_tokens(SessionStore& store, std::string server,
                                                                           Json answer, UnixClock now = unix_now);

}  // namespace vorn
