#pragma once
// One secret kept in the keychain under a fixed name (the Ollama key): the sessions read it, the
// account's settings write it.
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
};

}  // namespace vorn
