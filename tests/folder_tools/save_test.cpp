// A save is one step: a crash at any call, a disk that fails, or anyone reading meanwhile finds the
// old text or the new, whole; and files that a replacement would change in other ways (other names,
// another owner, no right to write them, a link, another program writing) come out as their owner
// expects.
#include "workspace/file_commands.hpp"

#include "core/encoding.hpp"
#include "saved_files.hpp"
#include "support/fixtures.hpp"
#include "support/slow_mount.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Identity;
using testing::identity_of;
using testing::lines;
using testing::private_mounts;
using testing::TempDir;

// The names in a folder beside `kept`: what a save left behind.
std::vector<std::string> leftovers(const fs::path& folder, const std::vector<std::string>& kept) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (std::ranges::find(kept, name) == kept.end()) left.push_back(name);
  }
  return left;
}

// `save` run in a child process, which the disk may end; how the child ended.
template <typename Save>
int in_child(Save save) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(save() ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// A save of 200,000 bytes over 100,000 on a share takes a create, a mode, four writes of 64 KiB, a
// flush, the rename and the folder's flush. The saving process is killed at each of those calls in
// turn: the file afterwards holds the old text or the new, whole, and only the calls after the
// rename find the new one.
TEST(OneStepSave, AProcessKilledAtAnyCallOfItsSaveLeavesTheOldTextOrTheNew) {
  if (!private_mounts.empty()) GTEST_SKIP() << "a FUSE share of its own needs a mount namespace: " << private_mounts;
  TempDir dir;
  const std::string old = lines(100'000, 'a'), next = lines(200'000, 'b');
  std::vector<std::string> found;
  for (std::size_t call = 1;; ++call) {
    testing::SlowMount share(dir / ("share-" + std::to_string(call)), old, {0ms}, 1'000'000, testing::SlowWrites{.end_at = call});
    ASSERT_EQ(share.problem(), "");
    const int ended = in_child([&] { return write_file_text(share.path(), "notes.txt", next, sha256_hex(old)).has_value(); });
    const std::string now = testing::read_file(share.path() / "notes.txt");
    ASSERT_TRUE(now == old || now == next) << "killed at call " << call << ": " << now.size() << " bytes";
    found.push_back(now == old ? "old" : "new");
    if (WIFEXITED(ended)) {
      EXPECT_EQ(WEXITSTATUS(ended), 0) << call;
      EXPECT_EQ(found.back(), "new");
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGKILL) << call;
  }
  // The calls up to the rename (at least the create and the four writes) leave the old text, every
  // one after it the new.
  const auto first_new = std::ranges::find(found, "new") - found.begin();
  EXPECT_GE(first_new, 5);
  EXPECT_EQ(std::count(found.begin() + first_new, found.end(), "old"), 0);
}

// A disk that fails every write from the third: the answer says the file is as it was, and it is,
// with nothing left beside it.
TEST(OneStepSave, ADiskThatFailsPartWayLeavesTheFileAsItWasAndNoTemporary) {
  if (!private_mounts.empty()) GTEST_SKIP() << "a FUSE share of its own needs a mount namespace: " << private_mounts;
  TempDir dir;
  const std::string old = lines(100'000, 'a');
  testing::SlowMount share(dir / "share", old, {0ms}, 1'000'000, testing::SlowWrites{.fail_from = 3});
  ASSERT_EQ(share.problem(), "");
  auto saved = write_file_text(share.path(), "notes.txt", lines(300'000, 'b'), sha256_hex(old));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Input/output error (os error 5); the file is as it was");
  EXPECT_EQ(testing::read_file(share.path() / "notes.txt"), old);
  EXPECT_EQ(leftovers(share.path(), {"notes.txt", "big.bin", "halts.txt", "sub"}), std::vector<std::string>{});
}

// A watcher reading the file over and over, as an editor's reload or a dev server does, beside 150
// saves of two texts of different sizes: every reading is one of the two texts, whole; and a
// program that maps the file is never cut short.
TEST(OneStepSave, AReaderNeverSeesAMixACutOrAnEmptyFile) {
  TempDir dir;
  const std::string longer = lines(306'000, 'a'), shorter = lines(198'000, 'b');
  testing::write_file(dir / "page.html", longer);
  std::atomic<bool> saving{true};
  std::atomic<int> readings{0}, mixed{0};
  std::thread reader([&] {
    while (saving || readings == 0) {
      const std::string seen = testing::read_file(dir / "page.html");
      if (seen != longer && seen != shorter) ++mixed;
      ++readings;
    }
  });
  for (int i = 0; i < 150; ++i) {
    const std::string& from = i % 2 == 0 ? longer : shorter;
    const std::string& to = i % 2 == 0 ? shorter : longer;
    auto saved = write_file_text(dir.path(), "page.html", to, sha256_hex(from));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->hash, sha256_hex(to));
  }
  saving = false;
  reader.join();
  EXPECT_EQ(mixed, 0) << "of " << readings << " readings";

  // A program that maps the file keeps the text it mapped, whole, past a shorter save (no SIGBUS).
  const int fd = ::open((dir / "page.html").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, longer.size(), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  ASSERT_TRUE(write_file_text(dir.path(), "page.html", shorter, sha256_hex(longer)));
  EXPECT_EQ(std::string_view(static_cast<const char*>(mapped), longer.size()), longer);
  ::munmap(mapped, longer.size());
}

// A file with a second name: a replacement would part the two, so the save says so and keeps both;
// saved in place, both names show the new text. A link to a file is saved beside its target and
// stays a link. Mode and owner are kept.
TEST(OneStepSave, LinksAndHardLinksComeOutAsTheirOwnerExpects) {
  TempDir dir;
  const std::string old = "first draft\n";
  testing::write_file(dir / "notes.txt", old);
  ::chmod((dir / "notes.txt").c_str(), 0640);
  fs::create_hard_link(dir / "notes.txt", dir / "notes-too.txt");
  const Identity before = identity_of(dir / "notes.txt");

  EXPECT_EQ(write_file_text(dir.path(), "notes.txt", "second\n", sha256_hex(old)).error(), has_other_names);
  EXPECT_EQ(identity_of(dir / "notes.txt"), before);
  auto saved = write_file_text(dir.path(), "notes.txt", "second\n", sha256_hex(old), SaveHow::in_place);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(testing::read_file(dir / "notes-too.txt"), "second\n");
  EXPECT_EQ(identity_of(dir / "notes.txt"), before);

  testing::write_file(dir / "docs" / "plan.txt", old);
  ::chmod((dir / "docs" / "plan.txt").c_str(), 0604);
  fs::create_symlink("docs/plan.txt", dir / "plan-link.txt");
  saved = write_file_text(dir.path(), "plan-link.txt", "second\n", sha256_hex(old));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, "docs/plan.txt");
  EXPECT_TRUE(fs::is_symlink(dir / "plan-link.txt"));
  EXPECT_EQ(testing::read_file(dir / "docs" / "plan.txt"), "second\n");
  EXPECT_EQ(identity_of(dir / "docs" / "plan.txt").mode, S_IFREG | 0604);
  EXPECT_EQ(leftovers(dir / "docs", {"plan.txt"}), std::vector<std::string>{});
}

// As a person other than root, in a folder anyone may write: a read-only file is refused as an
// in-place write would be, not replaced; a file of another user is refused unless saved in place,
// which it allows. A file anyone may write in a folder nobody may add to is saved only in place.
// Run in a child that gives up root.
TEST(OneStepSave, AFileTheSaverMayNotWriteOrGiveBackIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another user's part needs root";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  const uid_t person = 65534, other = 4321;
  const std::string old = "first draft\n";
  testing::write_file(shared / "read-only.txt", old);
  ::chmod((shared / "read-only.txt").c_str(), 0444);
  ASSERT_EQ(::chown((shared / "read-only.txt").c_str(), person, person), 0);
  const fs::path closed = dir / "closed";
  testing::write_file(closed / "open.txt", old);
  ASSERT_EQ(::chown((closed / "open.txt").c_str(), person, person), 0);
  ::chmod(closed.c_str(), 0555);
  testing::write_file(shared / "theirs.txt", old);
  ::chmod((shared / "theirs.txt").c_str(), 0666);
  ASSERT_EQ(::chown((shared / "theirs.txt").c_str(), other, other), 0);

  const struct {
    fs::path folder;
    const char* file;
    SaveHow how;
    std::string answer;  // empty: saved
    std::string text;
  } cases[] = {
      {shared, "read-only.txt", SaveHow::replace, "Permission denied (os error 13); the file is as it was", old},
      {shared, "theirs.txt", SaveHow::replace, std::string(owned_by_another), old},
      {shared, "theirs.txt", SaveHow::in_place, "", "second\n"},
      {closed, "open.txt", SaveHow::replace, std::string(folder_takes_no_new_file), old},
      {closed, "open.txt", SaveHow::in_place, "", "second\n"},
  };
  for (const auto& c : cases) {
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    in_child([&] {
      ::close(answer[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(person) != 0 || ::setuid(person) != 0) return false;
      auto saved = write_file_text(c.folder, c.file, "second\n", sha256_hex(old), c.how);
      const std::string said = saved ? "" : saved.error();
      return ::write(answer[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    });
    ::close(answer[1]);
    EXPECT_EQ(testing::read_all(answer[0]), c.answer) << c.file;
    ::close(answer[0]);
    EXPECT_EQ(testing::read_file(c.folder / c.file), c.text) << c.file;
  }
  EXPECT_EQ(identity_of(shared / "theirs.txt").owner, other);
}

// Another program holds the file open for appending. What it appended before the save began is
// kept: the save is refused as changed on disk. A save with nothing appended lands whole, and what
// is appended after it goes to the file it replaced, never into the middle of the new text.
TEST(OneStepSave, AFileAnotherProgramAppendsToIsNeverAnsweredOkOverAMix) {
  TempDir dir;
  const std::string old = lines(20'000, 'a');
  testing::write_file(dir / "log.txt", old);
  const int appender = ::open((dir / "log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appender, 0);
  const std::string more = "appended while the save was under way\n";

  auto saved = write_file_text(dir.path(), "log.txt", "cleared\n", sha256_hex(old), SaveHow::replace,
                               [&] { return ::write(appender, more.data(), more.size()) == static_cast<ssize_t>(more.size()); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), changed_on_disk);
  EXPECT_EQ(testing::read_file(dir / "log.txt"), old + more);
  EXPECT_EQ(leftovers(dir.path(), {"log.txt"}), std::vector<std::string>{});

  saved = write_file_text(dir.path(), "log.txt", "cleared\n", sha256_hex(old + more));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(::write(appender, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  EXPECT_EQ(testing::read_file(dir / "log.txt"), "cleared\n");
  ::close(appender);
}

std::string git(const fs::path& repo, const std::string& args) {
  const std::string command = "git -C '" + repo.string() + "' " + args + " 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
    ::pclose(pipe);
  }
  return out;
}

// In a git repository, a saved file shows as changed, and saved back to what was committed, as clean.
TEST(OneStepSave, AFileInAGitRepositoryShowsAsChangedAndThenAsCleanAgain) {
  TempDir dir;
  const std::string committed = "committed\n";
  testing::write_file(dir / "src" / "main.txt", committed);
  git(dir.path(), "init -q");
  git(dir.path(), "add .");
  git(dir.path(), "-c user.name=t -c user.email=t@example.test commit -qm first");
  ASSERT_EQ(git(dir.path(), "status --porcelain"), "");

  ASSERT_TRUE(write_file_text(dir.path(), "src/main.txt", "changed\n", sha256_hex(committed)));
  EXPECT_EQ(git(dir.path(), "status --porcelain"), " M src/main.txt\n");
  ASSERT_TRUE(write_file_text(dir.path(), "src/main.txt", committed, sha256_hex("changed\n")));
  EXPECT_EQ(git(dir.path(), "status --porcelain"), "");
}

}  // namespace
}  // namespace vorn
