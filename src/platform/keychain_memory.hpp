#pragma once
// Keychain items kept in memory, for tests: items can be planted, accounts made to refuse writes or
// deletions, and writes held back, as a real keychain sometimes does.
#include "platform/keychain.hpp"

#include <condition_variable>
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
  // While held, writes wait, as with a keyring daemon stopped in the middle of one.
  void hold_writes(bool held);
  // Writes waiting while held.
  int writes_waiting() const;
  std::map<std::string, std::string> items() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable released_;
  bool writes_held_ = false;
  int writes_waiting_ = 0;
  std::map<std::string, std::string> items_;
  std::set<std::string> refuse_writes_;
  std::set<std::string> refuse_erasing_;
};

}  // namespace vorn
