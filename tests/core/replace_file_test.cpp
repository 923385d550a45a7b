// Replacing a file: nothing is written through a link planted at the temporary name, the file
// keeps its mode (and owner when asked), a failure leaves the old contents, and a file changed since
// it was read is not replaced.
#include "core/replace_file.hpp"

#include "core/owned_fd.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <ctime>

namespace vorn::testing {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(ReplaceFile, NeverWritesThroughAPlantedLinkAndKeepsTheMode) {
  TempDir dir;
  const auto file = dir / "settings.json";
  const auto temporary = dir / "settings.json.tmp";
  const auto victim = dir / "victim";
  write_file(file, "old");
  write_file(victim, "precious");
  ::chmod(file.c_str(), 0440);
  std::filesystem::create_symlink(victim, temporary);

  ASSERT_TRUE(replace_file(file, temporary, "new"));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
  EXPECT_EQ(mode_of(file), 0440u);

  const auto fresh = dir / "fresh.json";
  ASSERT_TRUE(replace_file(fresh, dir / "fresh.json.tmp", "x", 0600));
  EXPECT_EQ(mode_of(fresh), 0600u);

  // A folder that cannot take the file: the error, and the old contents stay.
  EXPECT_FALSE(replace_file(dir / "missing/settings.json", dir / "missing/settings.json.tmp", "x"));
  EXPECT_EQ(read_file(file), "new");
}

// The file must still be the one read, untouched, when the new one is about to take its place: an
// append, another program's replacement or a removal since stops it, with the temporary gone.
TEST(ReplaceFile, StopsWhenTheFileChangedSinceItWasRead) {
  const struct {
    const char* change;
    void (*make)(const std::filesystem::path& file);
  } cases[] = {
      {"appended", [](const std::filesystem::path& file) { write_file(file, "old and more"); }},
      {"replaced", [](const std::filesystem::path& file) {
         write_file(file.string() + ".other", "old");
         std::filesystem::rename(file.string() + ".other", file);
       }},
      {"removed", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir / "notes.txt";
    write_file(file, "old");
    struct stat read_as {};
    ASSERT_EQ(::stat(file.c_str(), &read_as), 0);
    c.make(file);
    OwnedFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto replaced = replace_file_at(folder.get(), "notes.txt", ".notes.txt.tmp", "new", {.read_as = &read_as});
    ASSERT_FALSE(replaced) << c.change;
    EXPECT_EQ(replaced.error(), ESTALE) << c.change;
    EXPECT_FALSE(std::filesystem::exists(dir / ".notes.txt.tmp")) << c.change;
    EXPECT_NE(std::filesystem::exists(file) ? read_file(file) : "", "new") << c.change;
  }
  // Untouched, it is replaced, and keeps its owner when asked to.
  TempDir dir;
  const auto file = dir / "notes.txt";
  write_file(file, "old");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 4321, 4321), 0);
  }
  struct stat read_as {};
  ASSERT_EQ(::stat(file.c_str(), &read_as), 0);
  OwnedFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(replace_file_at(folder.get(), "notes.txt", ".notes.txt.tmp", "new", {.keep_owner = true, .read_as = &read_as}));
  EXPECT_EQ(read_file(file), "new");
  struct stat now {};
  ASSERT_EQ(::stat(file.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, read_as.st_ino);
  EXPECT_EQ(now.st_uid, read_as.st_uid);
  EXPECT_EQ(now.st_gid, read_as.st_gid);
}

// What a save cut short left beside a file goes with the next save's sweep; a temporary that a save
// under way holds, or one just made, stays, and so does another file's.
TEST(ReplaceFile, OnlyLeftoversNobodyHoldsAreSwept) {
  TempDir dir;
  const auto old = [](const std::filesystem::path& path) {
    const timespec long_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), long_ago, 0);
  };
  const std::string left = ".notes.txt.vorn-00000000000000000000000000000001.tmp",
                    held = ".notes.txt.vorn-00000000000000000000000000000002.tmp",
                    young = ".notes.txt.vorn-00000000000000000000000000000003.tmp",
                    others = ".plan.txt.vorn-00000000000000000000000000000004.tmp";
  for (const auto& name : {left, held, young, others}) write_file(dir / name, "part");
  for (const auto& name : {left, held, others}) old(dir / name);
  OwnedFd holder(::open((dir / held).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  OwnedFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  remove_leftover_temporaries(folder.get(), "notes.txt");
  EXPECT_FALSE(std::filesystem::exists(dir / left));
  for (const auto& name : {held, young, others}) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(is_temporary_name_for(left, "notes.txt"));
  EXPECT_FALSE(is_temporary_name_for(others, "notes.txt"));
  EXPECT_FALSE(is_temporary_name_for(".notes.txt.vorn-xyz.tmp"));
}

}  // namespace
}  // namespace vorn::testing
