/*
 * Keeps a map from account to text behind one mutex, with switches that provoke failures. Reading,
 * writing and erasing work on the map, the refusal sets make writes or erasures fail for chosen
 * accounts, and a held flag parks writers on a condition variable until it is lifted.
 */
#include "platform/keychain_memory.hpp"

namespace vorn {

std::expected<std::optional<std::string>, std::string> MemorySecretItems::read(const std::string& account) {
  std::lock_guard hold(lock_);
  auto found = items_.find(account);
  if (found == items_.end()) return std::nullopt;
  return std::optional(found->second);
}

std::expected<void, std::string> MemorySecretItems::write(const std::string& account, const std::string& text) {
  std::unique_lock hold(lock_);
  ++writes_waiting_;
  // Waiting gives up the lock, so other calls still go through; the count, raised beforehand,
  // shows the parked write.
  released_.wait(hold, [&] { return !writes_held_; });
  --writes_waiting_;
  // Checked after the wait, so a refusal added while the write was held still applies.
  if (refuse_writes_.contains(account)) return std::unexpected("The item could not be written");
  items_[account] = text;
  return {};
}

std::expected<void, std::string> MemorySecretItems::erase(const std::string& account) {
  std::lock_guard hold(lock_);
  if (refuse_erasing_.contains(account)) return std::unexpected("The item could not be deleted");
  items_.erase(account);
  return {};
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

void MemorySecretItems::hold_writes(bool held) {
  std::lock_guard hold(lock_);
  writes_held_ = held;
  released_.notify_all();
}

int MemorySecretItems::writes_waiting() const {
  std::lock_guard hold(lock_);
  return writes_waiting_;
}

std::map<std::string, std::string> MemorySecretItems::items() const {
  std::lock_guard hold(lock_);
  return items_;
}

}  // namespace vorn
