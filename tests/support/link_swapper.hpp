#pragma once
// Swaps a folder for a link to somewhere else and back, as fast as it can, until dropped: the
// race an agent runs against anything that checks a path and opens it again by name.
#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <stdio.h>
#include <thread>

namespace vorn::testing {

class LinkSwapper {
 public:
  // `place` starts as a real folder; `elsewhere` is where the link leads.
  LinkSwapper(const std::filesystem::path& place, const std::filesystem::path& elsewhere)
      : place_(place), spare_(place.string() + ".spare") {
    std::filesystem::create_symlink(elsewhere, spare_);
    thread_ = std::thread([this] {
      while (!stop_) ::renameat2(AT_FDCWD, place_.c_str(), AT_FDCWD, spare_.c_str(), RENAME_EXCHANGE);
    });
  }
  ~LinkSwapper() {
    stop_ = true;
    thread_.join();
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

 private:
  std::filesystem::path place_, spare_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vorn::testing
