#include "bridges/files_record.hpp"

#include "core/utf8.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

OutsideDeadline soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(5); }

TEST(FilesRecord, LinesAreCompactJsonAndLongValuesAreCutByCharacters) {
  TempDir dir;
  AccessRecord record{dir / "data" / "mac-files-record.jsonl", {}};  // the data folder does not exist yet
  std::string long_what;
  for (int i = 0; i < 1000; ++i) long_what += "é";
  ASSERT_TRUE(append_record(record, new_record_entry("a1", "search", long_what, "ok", 0), soon()));
  ASSERT_TRUE(append_record(record, new_record_entry("a1", "info", "docs/a.txt", "ok", std::nullopt), soon()));
  ASSERT_TRUE(append_record(record, new_record_entry("a1", "read", "docs/b.txt", "not_text", std::nullopt), soon()));

  auto lines = read_lines(record.path, soon());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("{\"at\":")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(",\"assistant\":\"a1\",\"op\":\"info\",\"what\":\"docs/a.txt\",\"outcome\":\"ok\",\"n\":null}"));

  auto entries = read_record(record, soon());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].op, "read");  // newest first
  EXPECT_EQ(entries[0].n, std::nullopt);
  EXPECT_EQ(entries[2].n, 0u);
  EXPECT_EQ(utf8_char_count(entries[2].what), 300u);
  EXPECT_EQ(entries[2].what, first_characters(long_what, 300));

  struct stat st{};
  ASSERT_EQ(::stat(record.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FilesRecord, PastTwoThousandLinesTheNewestThousandStay) {
  TempDir dir;
  AccessRecord record{dir / "mac-files-record.jsonl", {}};
  ASSERT_TRUE(append_record(record, new_record_entry("a1", "info", "1", "ok", std::nullopt), soon()));
  ::chmod(record.path.c_str(), 0644);  // made readable by others: the trim makes it private again
  for (int i = 2; i <= 2001; ++i) ASSERT_TRUE(append_record(record, new_record_entry("a1", "info", std::to_string(i), "ok", std::nullopt), soon()));
  auto lines = read_lines(record.path, soon());
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_NE(lines.front().find("\"what\":\"1002\""), std::string::npos);
  EXPECT_NE(lines.back().find("\"what\":\"2001\""), std::string::npos);
  auto text = read_file(record.path);
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
  EXPECT_FALSE(fs::exists(dir / "mac-files-record.jsonl.tmp"));
  struct stat st{};
  ASSERT_EQ(::stat(record.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FilesRecord, TheTrimNeverWritesThroughWhatLiesAtItsTemporaryName) {
  for (bool planted_link : {true, false}) {
    TempDir dir;
    AccessRecord record{dir / "mac-files-record.jsonl", {}};
    const fs::path temporary = dir / "mac-files-record.jsonl.tmp";
    const fs::path outside = dir / "outside.txt";
    testing::write_file(outside, "untouched\n");
    if (planted_link) {
      fs::create_symlink(outside, temporary);
    } else {
      testing::write_file(temporary, "stale\n");
      ::chmod(temporary.c_str(), 0644);
    }
    for (int i = 1; i <= 2001; ++i) ASSERT_TRUE(append_record(record, new_record_entry("a1", "info", std::to_string(i), "ok", std::nullopt), soon()));
    EXPECT_EQ(read_file(outside), "untouched\n");
    EXPECT_EQ(read_lines(record.path, soon()).size(), 1000u);
    struct stat st{};
    ASSERT_EQ(::lstat(record.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "planted link: " << planted_link;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "planted link: " << planted_link;
    // Whatever lay at the old fixed name is another's: never followed, never taken.
    EXPECT_EQ(fs::is_symlink(temporary), planted_link);
    EXPECT_TRUE(fs::exists(fs::symlink_status(temporary)));
  }
}

TEST(FilesRecord, BrokenAndBlankLinesAreSkippedAndDoNotCount) {
  TempDir dir;
  AccessRecord record{dir / "mac-files-record.jsonl", {}};
  for (int i = 0; i < 201; ++i) ASSERT_TRUE(append_record(record, new_record_entry("a1", "info", std::to_string(i), "ok", std::nullopt), soon()));
  {
    std::ofstream out(record.path, std::ios::app);
    out << "{\"at\": 1, \"assistant\": \"a1\", broken\n   \n{\"at\":-1,\"assistant\":\"a\",\"op\":\"x\",\"what\":\"\",\"outcome\":\"ok\"}\r\n";
  }
  auto entries = read_record(record, soon());
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().what, "200");
  EXPECT_EQ(entries.back().what, "1");

  // A record that cannot be written reports the system's error.
  AccessRecord blocked{dir / "mac-files-record.jsonl" / "inside", {}};
  EXPECT_FALSE(append_record(blocked, new_record_entry("a1", "info", "x", "ok", std::nullopt), soon()));
  EXPECT_TRUE(read_record(blocked, soon()).empty());
}

RecordEntry numbered(const std::string& what) { return new_record_entry("a1", "info", what, "ok", std::nullopt); }

TEST(FilesRecord, ALinkAtTheRecordsPathIsNeverWrittenThrough) {
  TempDir dir;
  AccessRecord record{dir / "mac-files-record.jsonl", {}};
  const fs::path outside = dir / "outside.txt", missing = dir / "missing.txt";
  testing::write_file(outside, "untouched\n");
  for (const auto& target : {outside, missing}) {
    fs::remove(record.path);
    fs::create_symlink(target, record.path);
    EXPECT_EQ(append_record(record, numbered("secret query"), soon()).error(), ELOOP) << target;
    EXPECT_TRUE(read_record(record, soon()).empty());
  }
  EXPECT_EQ(read_file(outside), "untouched\n");
  EXPECT_FALSE(fs::exists(missing));
}

TEST(FilesRecord, ARecordWithASecondNameOrOpenToOthersIsNeverWrittenAsItIs) {
  TempDir dir;
  AccessRecord record{dir / "mac-files-record.jsonl", {}};
  // A hard link: the record's path shares its file with one outside (a shell's start-up file).
  const fs::path outside = dir / "profile";
  testing::write_file(outside, "export A=1\n");
  fs::create_hard_link(outside, record.path);
  EXPECT_EQ(append_record(record, numbered("$(touch MARKER)"), soon()).error(), EMLINK);
  EXPECT_EQ(read_file(outside), "export A=1\n");
  EXPECT_TRUE(read_record(record, soon()).empty());

  // A record made readable by others is private again from its next line on.
  fs::remove(record.path);
  testing::write_file(record.path, "");
  ::chmod(record.path.c_str(), 0644);
  ASSERT_TRUE(append_record(record, numbered("after"), soon()));
  struct stat st{};
  ASSERT_EQ(::stat(record.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_record(record, soon()).front().what, "after");
}

TEST(FilesRecord, ALockHeldElsewhereIsWaitedForOnlyUntilTheDeadline) {
  TempDir dir;
  AccessRecord record{dir / "mac-files-record.jsonl", {}};
  ASSERT_TRUE(append_record(record, numbered("before"), soon()));
  // flock locks belong to an open file: a second open of the file holds it against this one.
  const int other = ::open(record.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_EQ(append_record(record, numbered("while held"), std::chrono::steady_clock::now()).error(), EWOULDBLOCK);
  EXPECT_TRUE(read_record(record, std::chrono::steady_clock::now()).empty());
  ::close(other);
  ASSERT_TRUE(append_record(record, numbered("after"), soon()));
  auto entries = read_record(record, soon());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].what, "after");
}

// Lines appended at once are written by whichever caller holds the locks: each still gets its own
// outcome, one that its caller refused is not written, and while another process holds the lock
// every waiting line fails by its own deadline and none is written later.
TEST(FilesRecord, LinesThatComeTogetherAreWrittenOnceEachWithItsOwnOutcome) {
  TempDir dir;
  AccessRecord record{dir / "mac-files-record.jsonl", {}};
  constexpr int callers = 32;
  auto together = [&](auto deadline) {
    std::vector<std::expected<void, int>> outcomes(callers);
    std::latch start(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
      threads.emplace_back([&, i] {
        const std::function<bool()> may_write = [i] { return i % 5 != 0; };
        start.arrive_and_wait();
        outcomes[static_cast<std::size_t>(i)] = append_record(record, numbered("t" + std::to_string(i)), deadline(), may_write);
      });
    for (auto& thread : threads) thread.join();
    return outcomes;
  };
  auto outcomes = together(soon);
  std::set<std::string> written;
  for (int i = 0; i < callers; ++i) {
    const auto& outcome = outcomes[static_cast<std::size_t>(i)];
    if (i % 5 == 0) {
      EXPECT_EQ(outcome ? 0 : outcome.error(), ECANCELED) << i;
    } else {
      EXPECT_TRUE(outcome.has_value()) << i;
      written.insert("t" + std::to_string(i));
    }
  }
  std::multiset<std::string> found;
  for (const auto& entry : read_record(record, soon(), 100)) found.insert(entry.what);
  EXPECT_EQ(found, std::multiset<std::string>(written.begin(), written.end()));

  const int other = ::open(record.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  for (const auto& outcome : together([] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(200); }))
    EXPECT_EQ(outcome ? 0 : outcome.error(), EWOULDBLOCK);
  ::close(other);
  ASSERT_TRUE(append_record(record, numbered("after"), soon()));
  EXPECT_EQ(read_record(record, soon(), 100).size(), written.size() + 1);
}

TEST(FilesRecord, AnUnendedLineOrAHugeRecordNeitherSwallowsNorSlowsTheNext) {
  TempDir dir;
  AccessRecord record{dir / "mac-files-record.jsonl", {}};
  testing::write_file(record.path, R"({"at":1,"assistant":"a1","op":"info","what":"whole","outcome":"ok","n":null})" "\n{\"at\":2,\"assi");
  ASSERT_TRUE(append_record(record, numbered("after a cut"), soon()));
  auto entries = read_record(record, soon());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].what, "after a cut");
  EXPECT_EQ(entries[1].what, "whole");

  // Far more than the record ever holds, with no line end: only its end is read, and the trim
  // leaves the entries that follow it.
  testing::write_file(record.path, std::string(8 * 1024 * 1024, 'x'));
  ASSERT_TRUE(append_record(record, numbered("after a huge one"), soon()));
  entries = read_record(record, soon());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].what, "after a huge one");
  EXPECT_LT(fs::file_size(record.path), 1024u);
}

TEST(FilesRecord, TwoWritersAtOnceLoseNoLineThroughTheirTrims) {
  TempDir dir;
  // Two records on one file stand for two processes: each has its own lock in memory.
  AccessRecord first{dir / "mac-files-record.jsonl", {}}, second{dir / "mac-files-record.jsonl", {}};
  constexpr int each = 1100;
  auto write = [](AccessRecord& record, const std::string& who) {
    for (int i = 0; i < each; ++i) ASSERT_TRUE(append_record(record, numbered(who + std::to_string(i)), soon()));
  };
  std::thread a(write, std::ref(first), "a"), b(write, std::ref(second), "b");
  a.join();
  b.join();
  // Every append adds one line and a trim at 2,001 leaves 1,000: 2,200 appends leave 1,199.
  auto lines = read_lines(first.path, soon());
  EXPECT_EQ(lines.size(), 1199u);
  auto entries = read_record(first, soon(), 5000);
  EXPECT_EQ(entries.size(), lines.size());
  std::map<char, int> last{{'a', each}, {'b', each}};  // newest first: each writer's numbers go down by one
  for (const auto& entry : entries) {
    int n = std::stoi(entry.what.substr(1));
    EXPECT_EQ(n, last[entry.what[0]] - 1) << entry.what;
    last[entry.what[0]] = n;
  }
}

TEST(FilesRecord, LinesWrittenOrAFileReplacedByAnotherProcessAreCountedBeforeTheTrim) {
  // Each case: the record's own appends, then what another process leaves behind, then one more
  // append, and the lines that must be left.
  struct Case {
    const char* name;
    int own;
    int others;  // lines another process appends; none: it replaces the file with one of 2,000 lines
    std::size_t after;
  };
  for (const auto& c : {Case{"appended past the limit", 1500, 600, 1000}, Case{"appended, still within", 1000, 500, 1501},
                        Case{"replaced by a longer file", 10, 0, 1000}}) {
    TempDir dir;
    AccessRecord record{dir / "mac-files-record.jsonl", {}};
    for (int i = 0; i < c.own; ++i) ASSERT_TRUE(append_record(record, numbered(std::to_string(i)), soon()));
    const std::string other = R"({"at":1,"assistant":"a1","op":"info","what":"other","outcome":"ok","n":null})" "\n";
    if (c.others > 0) {
      std::ofstream out(record.path, std::ios::app);
      for (int i = 0; i < c.others; ++i) out << other;
    } else {
      std::string text;
      for (int i = 0; i < 2000; ++i) text += other;
      const fs::path replacement = dir / "replacement";
      testing::write_file(replacement, text);
      ::chmod(replacement.c_str(), 0600);
      fs::rename(replacement, record.path);
    }
    ASSERT_TRUE(append_record(record, numbered("last"), soon()));
    auto lines = read_lines(record.path, soon());
    EXPECT_EQ(lines.size(), c.after) << c.name;
    EXPECT_EQ(read_record(record, soon()).front().what, "last") << c.name;
  }
}

// A small file system of its own, filled by the test; mounting needs the rights tests run with.
struct SmallFileSystem {
  TempDir dir;
  bool mounted = ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=16k") == 0;
  ~SmallFileSystem() {
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }
};

TEST(FilesRecord, AFullDiskLeavesNoHalfLine) {
  SmallFileSystem disk;
  if (!disk.mounted) GTEST_SKIP() << "mounting a small file system is not allowed here";
  AccessRecord record{disk.dir / "mac-files-record.jsonl", {}};
  testing::write_file(disk.dir / "filler", std::string(4096, 'f'));
  const std::string long_what(300, 'w');  // lines of some 380 bytes: one ends up cut by the full disk
  int written = 0;
  while (append_record(record, numbered(long_what + std::to_string(written)), soon())) ++written;
  ASSERT_GT(written, 10);
  const std::string text = read_file(record.path);
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), written);

  fs::remove(disk.dir / "filler");
  ASSERT_TRUE(append_record(record, numbered("after the disk filled"), soon()));
  EXPECT_EQ(read_lines(record.path, soon()).size(), static_cast<std::size_t>(written) + 1);
  EXPECT_EQ(read_record(record, soon()).front().what, "after the disk filled");
}

}  // namespace
}  // namespace vorn
