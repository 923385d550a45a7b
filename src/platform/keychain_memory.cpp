#include "platform/keychain_memory.hpp"

namespace vorn {

std::optional<std::string> MemorySecretItems::read(const std::string& account) {
  std::lock_guard hold(lock_);
  auto found = items_.find(account);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::expected<void, std::string> MemorySecretItems::write(const std::string& account, const std::string& text) {
  std::lock_guard hold(lock_);
  if (refuse_writes_.contains(account)) return std::unexpected("The item could not be written");
  items_[account] = text;
  return {};
}

void MemorySecretItems::erase(const std::string& account) {
  std::lock_guard hold(lock_);
  if (!refuse_erasing_.contains(account)) items_.erase(account);
}

void MemorySecretItems::plant(const std::string& account, std::string text) {
  std::lock_guard hold(lock_);
  items_[account] = std::move(text);
}

void MemorySecretItems::refuse_writes(const std::string& account) {
  std::lock_guard hold(lock_);
  refuse_writes_.insert(account);
}

void MemorySecretItems::refuse_erasing(const std::string& account) {
  std::lock_guard hold(lock_);
  refuse_erasing_.insert(account);
}

std::map<std::string, std::string> MemorySecretItems::items() const {
  std::lock_guard hold(lock_);
  return items_;
}

}  // namespace vorn
