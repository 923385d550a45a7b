// Which start may clear what a gone instance left: only one alone with its data folder. Another
// instance is played here by a descriptor of the test's own on the same lock file (a lock belongs
// to an open file, so the two meet exactly as two processes would). The lock's state is the
// process's, so the cases run in order in one test.
#include "platform/data_folder_lock.hpp"
#include "platform/folder_waits.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int open_lock(const fs::path& data_dir) {
  fs::create_directories(data_dir);
  return ::open((data_dir / data_folder_lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

bool can_lock(int fd, int kind) {
  if (::flock(fd, kind | LOCK_NB) != 0) return false;
  ::flock(fd, LOCK_UN);
  return true;
}

TEST(DataFolderLock, OnlyAStartAloneMayClearAndEveryInstanceHoldsItsShareForLife) {
  testing::TempDir dir;

  // A lock file that is a named pipe or a link is no lock: the start cannot tell, and clears nothing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "linked");
  fs::create_symlink(dir / "elsewhere", dir / "linked" / data_folder_lock_name);
  fs::create_directories(dir / "piped");
  fs::rename(dir / "fifo", dir / "piped" / data_folder_lock_name);
  for (const char* folder : {"piped", "linked"}) {
    const auto began = Clock::now();
    EXPECT_FALSE(claim_data_folder(dir / folder)) << folder;
    EXPECT_LT(Clock::now() - began, folder_answer_bound.stall) << folder << ": waited on the file";
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere")) << "the link was followed";

  // Beside a live instance: not alone; its share is taken once that instance lets the lock go.
  const int other = open_lock(dir / "shared");
  ASSERT_TRUE(::flock(other, LOCK_EX) == 0);
  EXPECT_FALSE(claim_data_folder(dir / "shared"));
  ::flock(other, LOCK_SH);  // the other instance has cleared and shares
  const int later = open_lock(dir / "shared");
  ::close(other);
  EXPECT_TRUE(testing::eventually([&] { return !can_lock(later, LOCK_EX); })) << "no share held for this instance";
  ::close(later);

  // Alone: exclusive until what was left is cleared, so no other start can begin beside it; shared after.
  EXPECT_TRUE(claim_data_folder(dir / "alone"));
  const int next = open_lock(dir / "alone");
  EXPECT_FALSE(can_lock(next, LOCK_SH));
  share_data_folder();
  EXPECT_TRUE(can_lock(next, LOCK_SH));
  EXPECT_FALSE(can_lock(next, LOCK_EX)) << "a later start would take itself for alone";
  ::close(next);
}

}  // namespace
}  // namespace vorn
