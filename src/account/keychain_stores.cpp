#include "account/keychain_stores.hpp"

#include <map>
#include <mutex>

namespace vorn {

namespace {

std::expected<void, std::string> write_item(SecretItems& items, std::string_view name, const std::string& text) {
  auto accounts = keychain_accounts(name);
  std::string last_error;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    auto written = items.write(accounts[i], text);
    if (!written) {
      last_error = written.error();
      continue;
    }
    for (std::size_t other = 0; other < accounts.size(); ++other)
      if (other != i) items.erase(accounts[other]);
    return {};
  }
  return std::unexpected("couldn't save to the keychain: " + last_error);
}

void erase_item(SecretItems& items, std::string_view name) {
  for (const auto& account : keychain_accounts(name)) items.erase(account);
}

// Printable ASCII without blanks, 8 to 512 bytes.
bool plausible_key(const std::string& key) {
  if (key.size() < 8 || key.size() > 512) return false;
  for (unsigned char c : key)
    if (c < 33 || c > 126) return false;
  return true;
}

// Both stores keep what they last read or wrote in memory: each keychain call is a round trip
// over the session bus, and the interface asks for the sign-in state at every turn. Only this
// application writes these items.
class KeychainSessionStore final : public SessionStore {
 public:
  explicit KeychainSessionStore(std::shared_ptr<SecretItems> items) : items_(std::move(items)) {}

  std::optional<Tokens> load(const std::string& account) override {
    std::lock_guard hold(lock_);
    if (auto known = known_.find(account); known != known_.end()) return known->second;
    std::optional<Tokens> found;
    for (const auto& name : keychain_accounts(account)) {
      auto text = items_->read(name);
      if (!text) continue;
      if (auto tokens = parse_tokens(*text)) {
        found = *tokens;
        break;
      }
    }
    known_[account] = found;
    return found;
  }
  std::expected<void, std::string> save(const std::string& account, const Tokens& tokens) override {
    std::lock_guard hold(lock_);
    auto written = write_item(*items_, account, serialize_tokens(tokens));
    if (written) known_[account] = tokens;
    return written;
  }
  void clear(const std::string& account) override {
    std::lock_guard hold(lock_);
    erase_item(*items_, account);
    known_.erase(account);  // read again: the keychain may have refused to delete an item
  }

 private:
  std::shared_ptr<SecretItems> items_;
  std::mutex lock_;
  std::map<std::string, std::optional<Tokens>> known_;
};

class KeychainKeyStore final : public KeyStore {
 public:
  explicit KeychainKeyStore(std::shared_ptr<SecretItems> items) : items_(std::move(items)) {}

  std::optional<std::string> get() override {
    std::lock_guard hold(lock_);
    if (!known_) known_ = read();
    return *known_;
  }
  std::expected<void, std::string> set(const std::string& key) override {
    std::lock_guard hold(lock_);
    auto written = write_item(*items_, ollama_key_account, key);
    // What a later read will find: the item as written, judged like any other.
    if (written) known_ = plausible_key(key) ? std::optional(key) : std::nullopt;
    return written;
  }
  void remove() override {
    std::lock_guard hold(lock_);
    erase_item(*items_, ollama_key_account);
    known_.reset();  // read again: the keychain may have refused to delete an item
  }

 private:
  std::optional<std::string> read() {
    for (const auto& name : keychain_accounts(ollama_key_account)) {
      auto text = items_->read(name);
      if (!text) continue;
      // The first item that could be read decides, valid or not.
      if (plausible_key(*text)) return text;
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::shared_ptr<SecretItems> items_;
  std::mutex lock_;
  std::optional<std::optional<std::string>> known_;  // outer: read yet; inner: the key
};

}  // namespace

std::vector<std::string> keychain_accounts(std::string_view name) {
  std::string base(name);
  return {base, base + " #2", base + " #3", base + " #4", base + " #5"};
}

std::shared_ptr<SessionStore> keychain_session_store(std::shared_ptr<SecretItems> items) {
  return std::make_shared<KeychainSessionStore>(std::move(items));
}

std::shared_ptr<KeyStore> keychain_key_store(std::shared_ptr<SecretItems> items) {
  return std::make_shared<KeychainKeyStore>(std::move(items));
}

}  // namespace vorn
