#include "platform/data_folder_lock.hpp"

#include "core/outside_work.hpp"
#include "core/owned_fd.hpp"
#include "platform/folder_waits.hpp"

#include <cerrno>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The lock this instance holds for its life, whichever way it came.
struct HeldLock {
  std::mutex lock;
  int fd = -1;  // never closed: the lock ends with the process
  bool exclusive = false;
  bool share_asked = false;
};

HeldLock& held() {
  static auto* lock = new HeldLock;  // never destroyed: a late worker may still reach it
  return *lock;
}

// The lock file, never through a link and never a FIFO or device (opened without waiting for a
// peer, then checked); made private to the person when missing.
OwnedFd open_lock_file(const fs::path& data_dir) {
  std::error_code ignored;
  fs::create_directories(data_dir, ignored);
  const fs::path path = data_dir / data_folder_lock_name;
  OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) return {};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

// Beside a live instance (or an owner still clearing): the shared lock, whenever it is let go. Any
// process of the person's may hold the file for as long as it likes, so this wait has a worker of
// its own that nobody waits for.
void share_when_free(OwnedFd fd) {
  static OutsidePlaces share_waits{1};
  auto descriptor = std::make_shared<OwnedFd>(std::move(fd));
  OutsideWork<bool> waiting(share_waits, "data folder", [descriptor](const OutsideTask&) {
    while (::flock(descriptor->get(), LOCK_SH) != 0)
      if (errno != EINTR) return false;
    HeldLock& lock = held();
    std::lock_guard hold(lock.lock);
    if (lock.fd < 0) lock.fd = descriptor->release();
    return true;
  });
}

}  // namespace

bool claim_data_folder(const fs::path& data_dir) {
  OutsideWork<bool> claim(folder_places(), folder_place(data_dir), [data_dir](const OutsideTask&) {
    OwnedFd fd = open_lock_file(data_dir);
    if (!fd) return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      share_when_free(std::move(fd));
      return false;
    }
    HeldLock& lock = held();
    std::lock_guard hold(lock.lock);
    lock.fd = fd.release();
    // Asked to share before this came (its caller stopped waiting): share now.
    lock.exclusive = !lock.share_asked;
    if (lock.share_asked) (void)::flock(lock.fd, LOCK_SH);
    return lock.exclusive;
  });
  // A lock that is free or held answers at once, but a crowded machine may take seconds to run the
  // work at all: only a folder that stops answering is given up on.
  auto done = claim.wait_within(folder_answer_bound);
  if (!done || !*done || !**done) return false;
  // Answered in time: the lock is exclusive now unless `share_data_folder` already came.
  HeldLock& lock = held();
  std::lock_guard hold(lock.lock);
  return lock.exclusive;
}

void share_data_folder() {
  HeldLock& lock = held();
  std::lock_guard hold(lock.lock);
  lock.share_asked = true;
  // A downgrade waits for nobody: no other lock can stand beside an exclusive one.
  if (lock.fd >= 0 && lock.exclusive && ::flock(lock.fd, LOCK_SH) == 0) lock.exclusive = false;
}

}  // namespace vorn
