/*
 * These tests check the diffs made for changed files, with the old text taken from the HEAD of a
 * real git repository and the new text from the disk. The fixture commits a few small files before
 * each test; a test then alters the working folder and asks gitsafe_diffs, or diffs_within where
 * time bounds matter. An answer without a diff is nullopt, which stands for unchanged, binary,
 * unreadable and refused paths alike. The last tests give two strings straight to unified_diff and
 * need no repository. The fixture runs the git command through the shell, so git must be on the
 * search path.
 */
#include "workspace/gitsafe.hpp"

#include "platform/folder_waits.hpp"
#include "support/fixtures.hpp"
#include "support/special_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The arguments are pasted in unquoted for the shell to split, so a caller must quote any value
// with blanks itself. The identity is given on the command line because a commit fails on a
// machine where none is configured. A failed ASSERT leaves only this helper; the calling test goes
// on.
void git(const fs::path& repo, const std::string& args) {
  const std::string command = "git -C '" + repo.string() +
                              "' -c user.name=t -c user.email=t@example.invalid -c init.defaultBranch=main " + args +
                              " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string numbered_lines(int count, const std::string& prefix = "line ") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

class GitRepo : public ::testing::Test {
 protected:
  // The commit has to come last: it is the HEAD that every diff in these tests is compared with.
  void SetUp() override {
    git(dir.path(), "init -q");
    write_file(dir / "kept.txt", "a\nb\n");
    write_file(dir / "crlf.txt", "one\ntwo\n");
    write_file(dir / "gone.txt", "x\ny\nz\n");
    write_file(dir / "dir" / "file.txt", "old\n");
    write_file(dir / "changed.txt", "before\n");
    git(dir.path(), "add -A");
    git(dir.path(), "commit -q -m first");
  }
  // The change is passed without a diff, since one that already has a diff is returned as it is.
  // Taking the first element relies on one answer for each item asked.
  std::optional<std::string> diff_of(const std::string& path, FileChangeKind change) {
    return gitsafe_diffs(dir.path(), {{path, change, std::nullopt}})[0].diff;
  }
  TempDir dir;
};

TEST_F(GitRepo, DiffsAgainstHead) {
  write_file(dir / "changed.txt", "after\n");
  EXPECT_EQ(diff_of("changed.txt", FileChangeKind::update),
            "--- a/changed.txt\n+++ b/changed.txt\n@@ -1,1 +1,1 @@\n-before\n+after\n");

  // The new file is never added to git; its text comes from the disk alone.
  write_file(dir / "new.txt", "n1\nn2\n");
  EXPECT_EQ(diff_of("new.txt", FileChangeKind::add), "--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,2 @@\n+n1\n+n2\n");
  // This path exists neither at HEAD nor on disk, so there is nothing to show.
  EXPECT_EQ(diff_of("never.txt", FileChangeKind::add), std::nullopt);

  fs::remove(dir / "gone.txt");
  EXPECT_EQ(diff_of("gone.txt", FileChangeKind::remove),
            "--- a/gone.txt\n+++ b/gone.txt\n@@ -1,3 +0,0 @@\n-x\n-y\n-z\n");

  EXPECT_EQ(diff_of("kept.txt", FileChangeKind::update), std::nullopt);
  // HEAD holds "one\ntwo\n". Carriage returns and a missing final newline don't count as changes,
  // so this file gets no diff although its bytes differ.
  write_file(dir / "crlf.txt", "one\r\ntwo");
  EXPECT_EQ(diff_of("crlf.txt", FileChangeKind::update), std::nullopt);
}

TEST_F(GitRepo, BackslashPathsAskGitWithSlashesAndKeepTheirHeaders) {
  // On Linux a backslash is an ordinary character, so this makes a single file in the top folder
  // beside the committed dir/file.txt. The expected "-old" can only come from dir/file.txt at HEAD
  // and "+new" only from this file, while the headers keep the backslash as it was given.
  write_file(dir / "dir\\file.txt", "new\n");
  EXPECT_EQ(diff_of("dir\\file.txt", FileChangeKind::update),
            "--- a/dir\\file.txt\n+++ b/dir\\file.txt\n@@ -1,1 +1,1 @@\n-old\n+new\n");
}

TEST_F(GitRepo, PathsGitMustNotSeeGetNoDiff) {
  // A leading dash could be taken for an option, and a newline would break a request that is sent
  // as one line. The others are absolute, empty or climb with a .. component.
  for (std::string path : {"../x", "-x", "/etc/passwd", "a/../b", "a\nb", ""}) {
    EXPECT_FALSE(git_path_ok(path)) << path;
    EXPECT_EQ(diff_of(path, FileChangeKind::update), std::nullopt) << path;
  }
  // Only a whole component of two dots is refused; ..b is an ordinary name.
  EXPECT_TRUE(git_path_ok("a/..b/c"));
}

TEST_F(GitRepo, ItemsWithADiffComeBackUntouched) {
  write_file(dir / "changed.txt", "after\n");
  // The text "given" is not the real diff of this file, so getting it back shows that it was not
  // made anew. The second item is unchanged on disk and keeps its nullopt.
  std::vector<FileChange> changes = {{"changed.txt", FileChangeKind::update, "given"},
                                     {"kept.txt", FileChangeKind::update, std::nullopt}};
  EXPECT_EQ(gitsafe_diffs(dir.path(), changes), changes);
}

// In a partial clone, reading an object that is not there can make git fetch it from the remote,
// so the old text is not asked for at all.
TEST_F(GitRepo, PartialClonesAreNotRead) {
  write_file(dir / "changed.txt", "after\n");
  for (std::string setting : {"extensions.partialClone origin", "remote.origin.promisor true",
                              "remote.up.partialclonefilter blob:none"}) {
    git(dir.path(), "config " + setting);
    // HEAD does hold "before", yet the file is shown as wholly added because its old side was not
    // read.
    EXPECT_EQ(diff_of("changed.txt", FileChangeKind::update),
              "--- /dev/null\n+++ b/changed.txt\n@@ -0,0 +1,1 @@\n+after\n")
        << setting;
    // The key is the part before the first blank. It is unset so that the next round tests its own
    // setting and doesn't pass because of this one.
    git(dir.path(), "config --unset " + setting.substr(0, setting.find(' ')));
  }
}

// One cat-file answers every file of a step: answers that are missing, a folder (a tree) or too
// large to read between them must not put the rest out of step.
TEST_F(GitRepo, OneGitAnswersEveryFileInTurn) {
  std::vector<FileChange> changes;
  std::vector<std::string> expected;
  // Writes only the old text, which is committed further down, and records the change and its
  // expected diff at the same index. Both texts must be one line ending in a newline, as the last
  // character is cut off to build the diff.
  auto changed = [&](const std::string& path, const std::string& before, const std::string& after) {
    write_file(dir / path, before);
    changes.push_back({path, FileChangeKind::update, std::nullopt});
    expected.push_back("--- a/" + path + "\n+++ b/" + path + "\n@@ -1,1 +1,1 @@\n-" + before.substr(0, before.size() - 1) +
                       "\n+" + after.substr(0, after.size() - 1) + "\n");
  };
  for (int i = 0; i < 40; ++i) changed("f" + std::to_string(i) + ".txt", "old " + std::to_string(i) + "\n", "new\n");
  // Git answers a request for an absent object with the word "missing", so a name with blanks and
  // that word must not be mistaken for such an answer.
  changed("with space missing.txt", "old\n", "new\n");
  write_file(dir / "huge.txt", std::string(21 * 1024 * 1024, 'h'));
  git(dir.path(), "add -A");
  git(dir.path(), "commit -q -m more");
  // The new texts may be written only after the commit, or HEAD would hold them too and no file
  // would have changed.
  for (const auto& item : changes) write_file(dir / item.path, "new\n");

  // Between the text files: a path HEAD lacks, one whose HEAD is a folder, an oversized object.
  const std::vector<FileChange> odd = {{"not-in-head.txt", FileChangeKind::update, std::nullopt},
                                       {"dir", FileChangeKind::update, std::nullopt},
                                       {"huge.txt", FileChangeKind::update, std::nullopt}};
  write_file(dir / "not-in-head.txt", "fresh\n");
  // The folder must go before a file can take its name; HEAD still has the folder.
  fs::remove_all(dir / "dir");
  write_file(dir / "dir", "a file now\n");
  write_file(dir / "huge.txt", "small now\n");
  std::vector<FileChange> asked;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    asked.push_back(changes[i]);
    // With 41 changes this fires at 0, 10, 20, 30 and 40 and picks odd items 0, 1, 2, 0 and 1, so
    // 46 paths are asked and two of them twice.
    if (i % 10 == 0) asked.push_back(odd[(i / 10) % odd.size()]);
  }
  const auto answered = gitsafe_diffs(dir.path(), asked);
  ASSERT_EQ(answered.size(), asked.size());
  // Counts the ordinary files only, as expected has no entries for the odd ones. One answer out of
  // step would shift all the comparisons after it.
  std::size_t next = 0;
  for (std::size_t i = 0; i < answered.size(); ++i) {
    SCOPED_TRACE(asked[i].path);
    EXPECT_EQ(answered[i].path, asked[i].path);
    if (asked[i].path == "dir") {  // a folder at HEAD has no text
      EXPECT_EQ(answered[i].diff, "--- /dev/null\n+++ b/dir\n@@ -0,0 +1,1 @@\n+a file now\n");
    } else if (asked[i].path == "not-in-head.txt") {
      EXPECT_EQ(answered[i].diff, "--- /dev/null\n+++ b/not-in-head.txt\n@@ -0,0 +1,1 @@\n+fresh\n");
    } else if (asked[i].path == "huge.txt") {
      EXPECT_EQ(answered[i].diff, "--- /dev/null\n+++ b/huge.txt\n@@ -0,0 +1,1 @@\n+small now\n");
    } else {
      EXPECT_EQ(answered[i].diff, expected[next++]);
    }
  }
}

// A named pipe among the changed files is no text: it gets no diff and holds nothing up.
TEST_F(GitRepo, ANamedPipeGetsNoDiff) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  write_file(dir / "changed.txt", "after\n");
  // The pipe is asked first, so a wait on it would also hold back the diff of the text file.
  const auto answered = gitsafe_diffs(dir.path(), {{"pipe", FileChangeKind::add, std::nullopt},
                                                   {"changed.txt", FileChangeKind::update, std::nullopt}});
  EXPECT_EQ(answered[0].diff, std::nullopt);
  EXPECT_EQ(answered[1].diff, "--- a/changed.txt\n+++ b/changed.txt\n@@ -1,1 +1,1 @@\n-before\n+after\n");
}

TEST_F(GitRepo, HostileConfigurationIsNotObeyed) {
  // A repository the agent wrote may carry a file-system monitor command: git must not run it.
  const auto marker = dir / "ran";
  // The single quotes are for the shell that git() uses: they keep the command, with its blank and
  // semicolon, together as one configuration value.
  git(dir.path(), "config core.fsmonitor 'touch " + marker.string() + "; false'");
  write_file(dir / "changed.txt", "after\n");
  // A diff must still come, or the absent marker would prove nothing about a git that was never
  // asked.
  EXPECT_TRUE(diff_of("changed.txt", FileChangeKind::update));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitRepo, BinaryFilesGetNoDiff) {
  std::string nul_at_7999(8'000, 'x');
  nul_at_7999[7'999] = '\0';
  std::string nul_at_8000(8'001, 'x');
  nul_at_8000[8'000] = '\0';
  write_file(dir / "bin", nul_at_7999);
  write_file(dir / "text", nul_at_8000);
  EXPECT_EQ(diff_of("bin", FileChangeKind::add), std::nullopt);
  EXPECT_TRUE(diff_of("text", FileChangeKind::add));
}

TEST_F(GitRepo, APipeInPlaceOfAFileIsNeverOpened) {
  // The name must be free before the pipe can be made there. HEAD still has text for it, yet no
  // diff is expected, not even one showing the old text as removed.
  fs::remove(dir / "changed.txt");
  testing::WaitingWriter writer(dir / "changed.txt");
  ASSERT_TRUE(writer.started());
  EXPECT_EQ(diff_of("changed.txt", FileChangeKind::update), std::nullopt);
  EXPECT_TRUE(writer.waiting());
}

// A step's diffs waiting for their turn on a disk whose every work ahead of them was given up are
// refused with the rest: they answer at once that the folder does not answer, not after their bound.
TEST_F(GitRepo, DiffsRefusedTheirTurnAnswerAtOnce) {
  using namespace std::chrono_literals;
  write_file(dir / "changed.txt", "after\n");
  const std::string place = folder_place(dir.path());
  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  std::vector<OutsideWork<bool>> ahead;
  // Fills every slot of this place with work that blocks on the gate, so the diffs asked next have
  // to queue.
  for (std::size_t i = 0; i < folder_places().cap(); ++i)
    ahead.emplace_back(folder_places(), place, [gate](const OutsideTask&) {
      gate.wait();
      return true;
    });
  auto made = std::async(std::launch::async, [&] {
    return diffs_within(dir.path(), {{"changed.txt", FileChangeKind::update, std::nullopt}}, {.stall = 100s, .cap = 100s});
  });
  // The work ahead may be given up only once the diffs are in the queue; otherwise they would not
  // be waiting for a turn when it is refused.
  ASSERT_TRUE(testing::eventually([&] { return folder_places().waiting(place) == 1; }));
  for (auto& work : ahead) (void)work.wait_until(std::chrono::steady_clock::now());  // their callers give up
  // 50 s is half the bound of 100 s, so an answer within it can't come from the bound running out.
  const bool answered = made.wait_for(50s) == std::future_status::ready;
  // The gate opens before the check, so that the blocked work can end even when the check fails
  // and leaves the test.
  opened.set_value();
  ASSERT_TRUE(answered) << "the refused diffs waited for their bound";
  const StepDiffs answer = made.get();
  EXPECT_EQ(answer.cut, DiffsCut::stalled);
  EXPECT_EQ(answer.files[0].diff, std::nullopt);
  // The slots are counted outside this test's own objects, so it waits until they are all given
  // back.
  EXPECT_TRUE(testing::eventually([&] { return folder_places().in_flight(place) == 0; }));
}

TEST(UnifiedDiff, HunksKeepThreeLinesOfContext) {
  const std::string old_text = numbered_lines(30);
  std::string one_change = old_text;
  one_change.replace(one_change.find("line 15\n"), 8, "LINE 15\n");
  EXPECT_EQ(unified_diff("f", old_text, one_change, false),
            "--- a/f\n+++ b/f\n@@ -12,7 +12,7 @@\n line 12\n line 13\n line 14\n-line 15\n+LINE 15\n line 16\n line 17\n"
            " line 18\n");

  auto hunks = [&](int apart) {
    std::string changed = old_text;
    for (int line : {10, 10 + apart}) {
      const std::string was = "line " + std::to_string(line) + "\n";
      changed.replace(changed.find(was), was.size(), "X" + was);
    }
    auto diff = unified_diff("f", old_text, changed, false);
    std::size_t count = 0;
    for (auto at = diff->find("@@ -"); at != std::string::npos; at = diff->find("@@ -", at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(hunks(7), 1u);
  EXPECT_EQ(hunks(8), 2u);
}

TEST(UnifiedDiff, LargeMiddlesFallBackToRemovedThenAdded) {
  auto middle = [](int old_count, int new_count) {
    std::string old_text = numbered_lines(old_count, "old "), new_text = numbered_lines(new_count, "new ");
    old_text.replace(old_text.find("old 1000\n"), 9, "same\n");
    new_text.replace(new_text.find("new 1000\n"), 9, "same\n");
    return unified_diff("f", old_text, new_text, false)->find("\n same\n") != std::string::npos;
  };
  EXPECT_TRUE(middle(2'000, 2'000));
  // One more old line than in the case before is enough for the fallback.
  EXPECT_FALSE(middle(2'001, 2'000));
}

TEST(UnifiedDiff, LongDiffsAreCutAtACharacterBoundary) {
  // Header "--- /dev/null\n+++ b/f\n@@ -0,0 +1,1 @@\n+" is 39 bytes; put "é" across byte 200,000.
  std::string line(200'000 - 39 - 1, 'a');
  // The header's 39 bytes and 199,960 letters make 199,999, so the first byte of this character is
  // the 200,000th and the second lies beyond the limit.
  line += "\xc3\xa9";
  line += std::string(100, 'b');
  auto diff = unified_diff("f", "", line + "\n", true);
  ASSERT_TRUE(diff);
  // The split character is dropped whole, leaving 199,999 bytes, and the note comes on top of the
  // limit.
  EXPECT_EQ(diff->size(), 200'000 - 1 + std::string("\n… (diff cut short)\n").size());
  EXPECT_TRUE(diff->ends_with("a\n… (diff cut short)\n"));
}

}  // namespace
}  // namespace vorn
