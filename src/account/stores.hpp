#pragma once
// The two secret stores: the signed-in session of each service address and the Ollama key.
#include "account/tokens.hpp"
#include "platform/key_store.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

namespace vorn {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // Nothing means nobody is signed in at that address. A failure (the keychain did not answer)
  // says nothing either way: never take it for signed out.
  virtual std::expected<std::optional<Tokens>, std::string> load(const std::string& account) = 0;
  virtual std::expected<void, std::string> save(const std::string& account, const Tokens& tokens) = 0;
  virtual void clear(const std::string& account) = 0;

  // The same, for a task of the shared runtime: a store that waits on another process waits on a
  // timer here, never on the runtime's thread.
  virtual boost::asio::awaitable<std::expected<std::optional<Tokens>, std::string>> load_async(std::string account) {
    co_return load(account);
  }
  virtual boost::asio::awaitable<std::expected<void, std::string>> save_async(std::string account, Tokens tokens) {
    co_return save(account, tokens);
  }
  virtual boost::asio::awaitable<void> clear_async(std::string account) {
    clear(account);
    co_return;
  }
};

// Whether a session is known to be stored for `server` (no store: no); one that cannot be read now
// is not.
inline boost::asio::awaitable<bool> signed_in_at(SessionStore* store, std::string server) {
  if (!store) co_return false;
  auto stored = co_await store->load_async(std::move(server));
  co_return stored && stored->has_value();
}

}  // namespace vorn
