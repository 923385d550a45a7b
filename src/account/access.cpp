#include "account/access.hpp"

#include "account/service_request.hpp"
#include "core/api_error.hpp"
#include "core/async_mutex.hpp"
#include "net/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <atomic>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

namespace asio = boost::asio;

namespace {

// One refresh at a time for every address, served in the order asked.
AsyncMutex& refresh_lock() {
  static AsyncMutex lock;
  return lock;
}

// Bumped by every sign-out and change of service address: a refresh that was asked before then
// must not store its answer, or it would sign the person back in.
std::atomic<std::uint64_t> session_epoch{0};

HttpRequest refresh_request(const std::string& server, const std::string& refresh_token) {
  return portal_post(server, "/token/refresh", Json{{"refresh_token", refresh_token}});
}

}  // namespace

void end_pending_refreshes() { ++session_epoch; }

bool token_fresh(const Tokens& tokens, std::uint64_t now) { return tokens.expires_at > now + token_margin_seconds; }

asio::awaitable<TokenResult> access_token(HttpClient& client, SessionStore& store, std::string server, UnixClock now) {
  auto stored = co_await store.load_async(server);
  if (!stored) co_return std::unexpected(stored.error());
  if (!*stored) co_return std::nullopt;
  if (token_fresh(**stored, now())) co_return (*stored)->access_token;
  co_return co_await refresh_tokens(client, store, std::move(server), (*stored)->access_token, now);
}

asio::awaitable<TokenResult> refresh_tokens(HttpClient& client, SessionStore& store, std::string server,
                                            std::optional<std::string> last_used, UnixClock now) {
  auto [lock_error, guard] = co_await refresh_lock().async_lock(asio::as_tuple(asio::use_awaitable));
  if (lock_error) co_return std::unexpected(lock_error.message());  // only a caller that stopped waiting sees this
  // A keychain that does not answer says nothing about the session: a failure, never signed out.
  auto stored = co_await store.load_async(server);
  if (!stored) co_return std::unexpected(stored.error());
  if (!*stored) co_return std::nullopt;
  const Tokens current = **stored;
  if (last_used && current.access_token != *last_used && token_fresh(current, now())) co_return current.access_token;

  const auto epoch = session_epoch.load();
  auto answer = co_await client.send(refresh_request(server, current.refresh_token));
  // Signed out, another address chosen or another session stored while the request was out: the
  // answer belongs to a session that has ended.
  if (session_epoch.load() != epoch) co_return std::nullopt;
  auto now_stored = co_await store.load_async(server);
  if (!now_stored) co_return std::unexpected(now_stored.error());
  if (*now_stored != current) {
    if (!*now_stored) co_return std::nullopt;
    co_return (*now_stored)->access_token;
  }
  if (!answer) co_return std::unexpected(network_error_text(answer.error()));
  if (answer->status == 401) {
    co_await store.clear_async(server);
    co_return std::nullopt;
  }
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected("couldn't reach Vorn (" + std::to_string(answer->status) + ")");
  auto issued = parse_issued(answer->body);
  if (!issued) co_return std::unexpected(std::string(answer_not_understood));
  auto tokens = tokens_from_issued(*issued, now());
  auto saved = co_await store.save_async(server, tokens);
  if (!saved) co_return std::unexpected(saved.error());
  co_return tokens.access_token;
}

SessionTokens session_tokens(std::shared_ptr<SessionStore> store, std::string server) {
  return {
      .current = [store, server](HttpClient& client) { return access_token(client, *store, server); },
      .refresh = [store, server](HttpClient& client, std::string refused) {
        return refresh_tokens(client, *store, server, std::move(refused));
      },
  };
}

asio::awaitable<std::expected<Json, std::string>> keep_issued_tokens(SessionStore& store, std::string server, Json answer,
                                                                    UnixClock now) {
  auto issued = read_issued(answer);
  if (!issued) co_return std::unexpected(std::string(answer_not_understood));
  const Tokens tokens = tokens_from_issued(*issued, now());
  auto saved = co_await store.save_async(server, tokens);
  if (!saved) co_return std::unexpected(saved.error());
  if (!answer.is_object()) co_return answer;
  for (auto name : {"access_token", "refresh_token", "expires_in", "device_id"}) answer.erase(name);
  co_return answer;
}

}  // namespace vorn
