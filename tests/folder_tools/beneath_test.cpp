/*
 * Checks that opening a path under a folder never reaches anything outside it, whether through
 * "..", an absolute path or a link. The same cases run against two openers with one signature,
 * first on a fixed tree and then while a folder is being swapped for a link. A last test puts the
 * file commands built for workspaces through the same swapping, for reads and writes.
 */
#include "platform/beneath.hpp"
#include "support/fixtures.hpp"
#include "support/link_swapper.hpp"
#include "workspace/file_commands.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using Opener = std::expected<OwnedFd, int> (*)(int, std::string_view, int, mode_t);

// A failed open reads as "", so callers compare with files that are never empty.
std::string read_through(const std::expected<OwnedFd, int>& fd) { return fd ? testing::read_all(fd->get()) : ""; }

class Beneath : public ::testing::TestWithParam<Opener> {};

TEST_P(Beneath, FollowsLinksOnlyWhileTheyStayInside) {
  TempDir outside, dir;
  write_file(outside / "secret", "secret");
  write_file(dir / "sub" / "file", "inside");
  fs::create_symlink("sub/file", dir / "relative");
  // An absolute link is judged by where it leads: this one ends inside the root and must open,
  // while the path "/etc/hostname" below is refused.
  fs::create_symlink(dir / "sub" / "file", dir / "absolute");
  fs::create_symlink("sub", dir / "folder");
  fs::create_symlink("../relative", dir / "sub" / "up");
  fs::create_symlink(outside / "secret", dir / "out");
  fs::create_symlink("../" + outside.path().filename().string() + "/secret", dir / "up_and_out");
  fs::create_symlink(outside.path(), dir / "out_folder");
  fs::create_symlink("loop", dir / "loop");
  auto root = open_folder(dir.path());
  ASSERT_TRUE(root);

  struct Case {
    std::string path;
    std::string content;  // empty: refused with `error`
    int error = 0;
  } cases[] = {
      {"sub/file", "inside"},
      {"./sub//file", "inside"},
      {"sub/../sub/file", "inside"},
      {"relative", "inside"},
      {"absolute", "inside"},
      {"folder/file", "inside"},
      {"sub/up", "inside"},
      {"out", "", EXDEV},
      {"up_and_out", "", EXDEV},
      {"out_folder/secret", "", EXDEV},
      {"../secret", "", EXDEV},
      {"sub/../../secret", "", EXDEV},
      {"/etc/hostname", "", EXDEV},
      {"missing", "", ENOENT},
      {"sub/file/x", "", ENOTDIR},
      {"loop", "", ELOOP},
  };
  for (const auto& c : cases) {
    auto opened = GetParam()(root->get(), c.path, O_RDONLY, 0);
    if (c.content.empty()) {
      // An open that wrongly succeeds counts as 0, which matches none of the expected errors, so
      // it fails the case.
      EXPECT_EQ(opened ? 0 : opened.error(), c.error) << c.path;
    } else {
      EXPECT_EQ(read_through(opened), c.content) << c.path;
    }
  }
  // With O_NOFOLLOW a link as the last component is refused even though its target lies inside.
  EXPECT_EQ(GetParam()(root->get(), "relative", O_RDONLY | O_NOFOLLOW, 0).error(), ELOOP);
  auto made = GetParam()(root->get(), "sub/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::exists(dir / "sub" / "new"));
  // O_CREAT must not get past the link either: the call fails and no file is left outside.
  EXPECT_EQ(GetParam()(root->get(), "out_folder/new", O_WRONLY | O_CREAT, 0600).error(), EXDEV);
  EXPECT_FALSE(fs::exists(outside / "new"));
  // An empty path opens the root itself.
  auto itself = GetParam()(root->get(), "", O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(itself);
  EXPECT_EQ(descriptor_path(itself->get()), dir.path());
}

TEST_P(Beneath, AFolderSwappedForALinkNeverLeadsOutside) {
  TempDir outside, dir;
  write_file(outside / "token", "SECRET");
  write_file(dir / "box" / "token", "inside");
  auto root = open_folder(dir.path());
  ASSERT_TRUE(root);
  int served_inside = 0;
  {
    testing::LinkSwapper swapper(dir / "box", outside.path());
    for (int i = 0; i < 20'000; ++i) {
      const std::string got = read_through(GetParam()(root->get(), "box/token", O_RDONLY, 0));
      // A refused open is fine here, since the folder may be caught in mid-swap; only the outside
      // content is a failure.
      ASSERT_NE(got, "SECRET");
      served_inside += got == "inside";
    }
  }
  // Without this, an opener that refused every call would pass.
  EXPECT_GT(served_inside, 0);
}

// Each TEST_P above runs once per opener, so both must give the same contents and the same error
// codes.
INSTANTIATE_TEST_SUITE_P(OpenatTwoAndWalk, Beneath, ::testing::Values(&open_beneath, &open_beneath_by_walk));

TEST(FileCommands, ReadAndWriteNeverFollowASwappedFolderOutside) {
  TempDir outside, dir;
  write_file(outside / "token", "SECRET");
  write_file(dir / "box" / "token", "inside");
  {
    testing::LinkSwapper swapper(dir / "box", outside.path());
    for (int i = 0; i < 5'000; ++i) {
      auto read = read_file_text(dir.path(), "box/token");
      ASSERT_TRUE(!read || read->text != "SECRET");
      (void)write_file_text(dir.path(), "box/token", "written", std::nullopt);
    }
  }
  // The writes' own results are ignored because a swap may make them fail; the untouched outside
  // file is what shows that none went through the link.
  EXPECT_EQ(testing::read_file(outside / "token"), "SECRET");
}

}  // namespace
}  // namespace vorn
