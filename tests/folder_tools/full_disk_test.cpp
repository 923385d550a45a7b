// Saves onto a disk that is full: a small tmpfs filled nearly to the brim (it reserves room, so a
// save that does not fit is refused before a byte changes) and a share that cannot reserve room and
// finds itself full part-way through a write (the old bytes are put back). Either way the file is
// left byte for byte as it was, keeps its identity and links, and the answer says so; a save that
// fits still lands.
#include "workspace/file_commands.hpp"

#include "core/encoding.hpp"
#include "support/fixtures.hpp"
#include "support/hung_mount.hpp"
#include "support/slow_mount.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Before main, while the process has one thread: mounts made here die with the process.
const std::string private_mounts = ::geteuid() == 0 ? testing::enter_private_mounts() : "mounting needs root";

const std::string no_room = "No space left on device (os error 28); the file is as it was";

// Lines of text, `size` bytes in all, different for each `seed`.
std::string lines(std::size_t size, char seed) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of " + seed + "\n";
  text.resize(size - 1);
  return text + "\n";
}

// Fills the disk holding `folder` to the last byte with one file, then frees `spare` bytes of it.
void fill_leaving(const fs::path& folder, std::size_t spare) {
  const fs::path filler = folder / "filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  off_t size = 0;
  for (ssize_t put; (put = ::write(fd, block.data(), block.size())) > 0;) size += put;
  ASSERT_EQ(errno, ENOSPC);
  ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(spare)), 0);
  ::close(fd);
}

// Whether the file holds exactly `bytes`; says what it holds otherwise, briefly.
::testing::AssertionResult holds(const fs::path& path, const std::string& bytes) {
  const std::string now = testing::read_file(path);
  if (now == bytes) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path.filename() << " holds " << now.size() << " bytes beginning \""
                                       << now.substr(0, 16) << "\", not the " << bytes.size() << " expected";
}

struct Identity {
  ino_t inode;
  nlink_t links;
  mode_t mode;
  bool operator==(const Identity&) const = default;
};
Identity identity_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, info.st_nlink, info.st_mode};
}

TEST(FullDisk, ASaveThatDoesNotFitOnASmallTmpfsLeavesTheFileAsItWas) {
  if (!private_mounts.empty()) GTEST_SKIP() << "a tmpfs of its own needs a mount namespace: " << private_mounts;
  TempDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k"), 0) << std::strerror(errno);
  const std::string old = lines(40'000, 'a');
  testing::write_file(disk / "notes.txt", old);
  ::chmod((disk / "notes.txt").c_str(), 0640);
  fs::create_hard_link(disk / "notes.txt", disk / "notes-link.txt");
  const Identity before = identity_of(disk / "notes.txt");
  // Room for a few pages more than the file has: not for one two and a half times its size.
  fill_leaving(disk, 8 * 4096);

  EXPECT_EQ(write_file_text(disk, "notes.txt", lines(100'003, 'b'), sha256_hex(old)).error(), no_room);
  EXPECT_TRUE(holds(disk / "notes.txt", old));
  EXPECT_EQ(identity_of(disk / "notes.txt"), before);

  // Everyday saves on the nearly full disk: one that fits, then, once room was made, a large one.
  const std::string fits = lines(60'000, 'c');
  auto saved = write_file_text(disk, "notes.txt", fits, sha256_hex(old));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->hash, sha256_hex(fits));
  fs::remove(disk / "filler");
  const std::string large = lines(100'003, 'd');
  saved = write_file_text(disk, "notes.txt", large, sha256_hex(fits));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(holds(disk / "notes-link.txt", large));
  EXPECT_EQ(identity_of(disk / "notes.txt"), before);
  ::umount2(disk.c_str(), MNT_DETACH);
}

TEST(FullDisk, AShareThatFillsPartWayThroughASaveGetsItsOldBytesBack) {
  if (!private_mounts.empty()) GTEST_SKIP() << "a FUSE share of its own needs a mount namespace: " << private_mounts;
  TempDir dir;
  const std::string old = lines(40'000, 'a');
  // Writes come in pieces of 64 KiB: the first lands over the old text, the second finds the disk full.
  testing::SlowMount share(dir / "share", old, {0ms}, 1'000'000, testing::SlowWrites{.room = 80'000});
  ASSERT_EQ(share.problem(), "");

  EXPECT_EQ(write_file_text(share.path(), "notes.txt", lines(100'003, 'b'), sha256_hex(old)).error(), no_room);
  EXPECT_TRUE(holds(share.path() / "notes.txt", old));

  const std::string fits = lines(70'000, 'c');
  auto saved = write_file_text(share.path(), "notes.txt", fits, sha256_hex(old));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(holds(share.path() / "notes.txt", fits));
}

}  // namespace
}  // namespace vorn
