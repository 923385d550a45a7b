// Saves onto a disk that is full: a small tmpfs and a small ext4 disk (the usual home disk) filled
// nearly to the brim, and a share that cannot reserve room and finds itself full part-way through a
// write. Whether the save replaces the file or (for a file with other names) rewrites it in place, a
// save that does not fit leaves the file byte for byte as it was, the answer says so, and the disk
// has as much room as before; a save that fits still lands.
#include "workspace/file_commands.hpp"

#include "core/encoding.hpp"
#include "saved_files.hpp"
#include "support/fixtures.hpp"
#include "support/hung_mount.hpp"
#include "support/slow_mount.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Identity;
using testing::identity_of;
using testing::lines;
using testing::private_mounts;
using testing::TempDir;
using testing::fill_leaving;
using testing::mount_small_disk;

const std::string no_room = "No space left on device (os error 28); the file is as it was";

// Whether the file holds exactly `bytes`; says what it holds otherwise, briefly.
::testing::AssertionResult holds(const fs::path& path, const std::string& bytes) {
  const std::string now = testing::read_file(path);
  if (now == bytes) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path.filename() << " holds " << now.size() << " bytes beginning \""
                                       << now.substr(0, 16) << "\", not the " << bytes.size() << " expected";
}

// The free room of the disk holding `folder`, once what it freed was written out.
std::uint64_t free_blocks(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  ::syncfs(fd);
  struct statvfs room {};
  EXPECT_EQ(::fstatvfs(fd, &room), 0);
  ::close(fd);
  return room.f_bfree;
}

TEST(FullDisk, ASaveThatDoesNotFitLeavesTheFileAndTheDisksRoomAsTheyWere) {
  if (!private_mounts.empty()) GTEST_SKIP() << "a disk of its own needs a mount namespace: " << private_mounts;
  TempDir dir;
  for (const std::string kind : {"tmpfs", "ext4"})
    for (const SaveHow how : {SaveHow::by_the_file, SaveHow::in_place}) {
      const std::string label = kind + (how == SaveHow::in_place ? ", in place" : ", as the file allows");
      const fs::path disk = dir / (kind + (how == SaveHow::in_place ? "-in-place" : "-as-allowed"));
      const std::string problem = mount_small_disk(kind, disk);
      if (!problem.empty()) {
        ADD_FAILURE() << label << ": " << problem;
        continue;
      }
      const std::string old = lines(40'000, 'a');
      testing::write_file(disk / "notes.txt", old);
      ::chmod((disk / "notes.txt").c_str(), 0640);
      // Only a file with another name is saved in place.
      if (how == SaveHow::in_place) fs::create_hard_link(disk / "notes.txt", disk / "notes-link.txt");
      const Identity before = identity_of(disk / "notes.txt");
      // Room for a few dozen pages more than the file has: not for ten times its size.
      fill_leaving(disk, 48 * 4096);
      const std::uint64_t room = free_blocks(disk);

      EXPECT_EQ(write_file_text(disk, "notes.txt", lines(420'000, 'b'), sha256_hex(old), how).error(), no_room) << label;
      EXPECT_TRUE(holds(disk / "notes.txt", old)) << label;
      EXPECT_EQ(identity_of(disk / "notes.txt"), before) << label;
      EXPECT_EQ(free_blocks(disk), room) << label;

      // Everyday saves on the nearly full disk: one that fits, then, once room was made, a large one.
      const std::string fits = lines(60'000, 'c');
      auto saved = write_file_text(disk, "notes.txt", fits, sha256_hex(old), how);
      ASSERT_TRUE(saved) << label << ": " << saved.error();
      EXPECT_EQ(saved->hash, sha256_hex(fits));
      fs::remove(disk / "filler");
      const std::string large = lines(420'000, 'd');
      saved = write_file_text(disk, "notes.txt", large, sha256_hex(fits), how);
      ASSERT_TRUE(saved) << label << ": " << saved.error();
      EXPECT_TRUE(holds(disk / "notes.txt", large)) << label;
      if (how == SaveHow::in_place) {
        EXPECT_TRUE(holds(disk / "notes-link.txt", large)) << label;
        EXPECT_EQ(identity_of(disk / "notes.txt"), before) << label;
      } else {
        EXPECT_EQ(identity_of(disk / "notes.txt").mode, before.mode) << label;
      }
      ::umount2(disk.c_str(), MNT_DETACH);
    }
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
