#pragma once
// Keychain items kept in memory, for tests: items can be planted and accounts made to refuse
// writes or deletions, as a real keychain sometimes does.
#include "platform/keychain.hpp"

#include <map>
#include <mutex>
#include <set>

namespace vorn {

class MemorySecretItems final : public SecretItems {
 public:
  std::expected<std::optional<std::string>, std::string> read(const std::string& account) override;
  std::expected<void, std::string> write(const std::string& account, const std::string& text) override;
  std::expected<void, std::string> erase(const std::string& account) override;

  void plant(const std::string& account, std::string text);
  void refuse_writes(const std::string& account);
  void refuse_erasing(const std::string& account);
  std::map<std::string, std::string> items() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> items_;
  std::set<std::string> refuse_writes_;
  std::set<std::string> refuse_erasing_;
};

}  // namespace vorn
