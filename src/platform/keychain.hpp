#pragma once
// Secret items of one service, each named by an account: the system keychain (the freedesktop
// Secret Service through libsecret) or an in-memory double for tests. Never a file of our own.
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

class SecretItems {
 public:
  virtual ~SecretItems() = default;
  // Nothing when there is no such item or it cannot be read as UTF-8 text; the keychain's own
  // message when it could not be asked (then nothing is known about the item).
  virtual std::expected<std::optional<std::string>, std::string> read(const std::string& account) = 0;
  // Adds the item or replaces its text; the error is the keychain's own message.
  virtual std::expected<void, std::string> write(const std::string& account, const std::string& text) = 0;
  // Done when no such item is left; the keychain's own message otherwise.
  virtual std::expected<void, std::string> erase(const std::string& account) = 0;
};

// The user's keychain through the Secret Service, items keyed by the service name and the account.
std::shared_ptr<SecretItems> system_keychain(std::string service);

}  // namespace vorn
