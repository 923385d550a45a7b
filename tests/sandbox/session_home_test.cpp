/*
 * Checks the folders a session owns on disk and the one way files are put into its home. The first
 * test builds the tree, then drops the shared handles to see when it is removed. The second writes
 * one file twice, then tries paths and homes that must be refused, each with its exact sentence.
 */
#include "workspace/session_home.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vorn {
namespace {

using testing::TempDir;

TEST(SessionFolder, LayoutAndRemovalWithTheLastHandle) {
  TempDir dir;
  const auto session = dir / "s1";
  ASSERT_TRUE(make_session_folders(session));
  for (const char* sub : {"home/.claude", "home/.codex", "home/.config", "home/.local/share", "home/.local/state",
                          "home/.cache", "cache", "tmp"}) {
    EXPECT_TRUE(std::filesystem::is_directory(session / sub)) << sub;
  }
  // The folder must not exist yet, and its parent must.
  EXPECT_FALSE(make_session_folders(session));
  EXPECT_FALSE(make_session_folders(dir / "missing" / "s2"));

  SessionDir first = make_session_dir(session);
  // The copy shares ownership, so resetting one handle leaves the folder and resetting the last
  // deletes it.
  SessionDir second = first;
  first.reset();
  EXPECT_TRUE(std::filesystem::exists(session));
  second.reset();
  EXPECT_FALSE(std::filesystem::exists(session));
}

TEST(SessionFolder, WriteHomeFile) {
  TempDir dir;
  const auto session = dir / "s";
  ASSERT_TRUE(make_session_folders(session));
  std::filesystem::remove_all(session / "home" / ".codex");

  // A missing folder is made (0700) and the file is private whatever the umask.
  const mode_t old_mask = ::umask(0);
  // With the umask at 0 nothing is masked off, so the modes checked below are those the write
  // itself sets.
  auto written = write_home_file(session, ".codex/auth.json", "one");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, session / "home" / ".codex" / "auth.json");
  struct stat info {};
  ::stat((session / "home" / ".codex").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // An existing file, even a link, is replaced rather than written through.
  std::filesystem::remove(*written);
  // The link dangles: writing through it would create "outside", which is checked to be absent
  // afterwards.
  std::filesystem::create_symlink(dir / "outside", *written);
  ASSERT_TRUE(write_home_file(session, ".codex/auth.json", "two"));
  ::umask(old_mask);
  EXPECT_FALSE(std::filesystem::exists(dir / "outside"));
  EXPECT_EQ(testing::read_file(*written), "two");
  ::stat(written->c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The explicit length 3 keeps the NUL inside the string; a plain literal would arrive as "a".
  struct Refusal {
    std::string relative;
    std::string sentence;
  } refusals[] = {
      {"", "bad path"},
      {"/etc/passwd", "bad path"},
      {".codex/../x", "bad path"},
      {"./x", "bad path"},
      {std::string("a\0b", 3), "bad path"},
      {"linked/file", "linked isn't a plain folder"},
      {"plain/file", "plain isn't a plain folder"},
  };
  // The link leads to the test's top folder, so following it would leave a "file" there.
  std::filesystem::create_directory_symlink(dir.path(), session / "home" / "linked");
  testing::write_file(session / "home" / "plain", "a file");
  for (const auto& r : refusals) {
    auto result = write_home_file(session, r.relative, "x");
    ASSERT_FALSE(result.has_value()) << r.relative;
    EXPECT_EQ(result.error(), r.sentence);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "file"));

  // A home that is itself a link is not sound.
  const auto other = dir / "other";
  ASSERT_TRUE(make_session_folders(other));
  std::filesystem::remove_all(other / "home");
  // The target is a home that accepted writes above, so only the link can cause the refusal.
  std::filesystem::create_directory_symlink(session / "home", other / "home");
  auto unsound = write_home_file(other, "x", "x");
  ASSERT_FALSE(unsound.has_value());
  EXPECT_EQ(unsound.error(), "the session's sandbox folder isn't sound");
}

}  // namespace
}  // namespace vorn
