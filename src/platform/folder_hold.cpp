#include "platform/folder_hold.hpp"

#include "core/outside_work.hpp"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The folder itself, never through a link in its place.
OwnedFd open_folder_itself(const fs::path& folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return OwnedFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::optional<OwnedFd> hold_folder_alone(const fs::path& folder) {
  OwnedFd fd = open_folder_itself(folder);
  if (!fd) return std::nullopt;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return std::nullopt;
  return fd;
}

void hold_folder_for_life(const fs::path& folder) {
  static OutsidePlaces holds{1};
  // Opening waits on the folder's mount; the lock on whoever holds the folder alone.
  OutsideWork<bool> holding(holds, "held folder", [folder](const OutsideTask&) {
    OwnedFd fd = open_folder_itself(folder);
    if (!fd) return false;
    while (::flock(fd.get(), LOCK_SH) != 0)
      if (errno != EINTR) return false;
    (void)fd.release();  // the lock ends with the process
    return true;
  });
}

}  // namespace vorn
