#pragma once
// One secret kept in the keychain under a fixed name (the Ollama key): the sessions read it, the
// account's settings write it.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

namespace vorn {

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual std::optional<std::string> get() = 0;
  virtual std::expected<void, std::string> set(const std::string& key) = 0;
  virtual void remove() = 0;

  // The same, for a task of the shared runtime: a store that waits on another process waits on a
  // timer here, never on the runtime's thread.
  virtual boost::asio::awaitable<std::optional<std::string>> get_async() { co_return get(); }
  virtual boost::asio::awaitable<std::expected<void, std::string>> set_async(std::string key) { co_return set(key); }
  virtual boost::asio::awaitable<void> remove_async() {
    remove();
    co_return;
  }
};

}  // namespace vorn
