#include "bridges/files_record.hpp"

#include "core/utf8.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

TEST(FilesRecord, LinesAreCompactJsonAndLongValuesAreCutByCharacters) {
  TempDir dir;
  AccessRecord record{dir / "data" / "mac-files-record.jsonl", {}};  // the data folder does not exist yet
  std::string long_what;
  for (int i = 0; i < 1000; ++i) long_what += "é";
  ASSERT_TRUE(append_record(record, new_record_entry("a1", "search", long_what, "ok", 0)));
  ASSERT_TRUE(append_record(record, new_record_entry("a1", "info", "docs/a.txt", "ok", std::nullopt)));
  ASSERT_TRUE(append_record(record, new_record_entry("a1", "read", "docs/b.txt", "not_text", std::nullopt)));

  auto lines = read_lines(record.path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("{\"at\":")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(",\"assistant\":\"a1\",\"op\":\"info\",\"what\":\"docs/a.txt\",\"outcome\":\"ok\",\"n\":null}"));

  auto entries = read_record(record);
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
  for (int i = 1; i <= 2001; ++i) ASSERT_TRUE(append_record(record, new_record_entry("a1", "info", std::to_string(i), "ok", std::nullopt)));
  auto lines = read_lines(record.path);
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
    for (int i = 1; i <= 2001; ++i) ASSERT_TRUE(append_record(record, new_record_entry("a1", "info", std::to_string(i), "ok", std::nullopt)));
    EXPECT_EQ(read_file(outside), "untouched\n");
    EXPECT_EQ(read_lines(record.path).size(), 1000u);
    struct stat st{};
    ASSERT_EQ(::lstat(record.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "planted link: " << planted_link;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "planted link: " << planted_link;
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  }
}

TEST(FilesRecord, BrokenAndBlankLinesAreSkippedAndDoNotCount) {
  TempDir dir;
  AccessRecord record{dir / "mac-files-record.jsonl", {}};
  for (int i = 0; i < 201; ++i) ASSERT_TRUE(append_record(record, new_record_entry("a1", "info", std::to_string(i), "ok", std::nullopt)));
  {
    std::ofstream out(record.path, std::ios::app);
    out << "{\"at\": 1, \"assistant\": \"a1\", broken\n   \n{\"at\":-1,\"assistant\":\"a\",\"op\":\"x\",\"what\":\"\",\"outcome\":\"ok\"}\r\n";
  }
  auto entries = read_record(record);
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().what, "200");
  EXPECT_EQ(entries.back().what, "1");

  // A record that cannot be written reports the system's error.
  AccessRecord blocked{dir / "mac-files-record.jsonl" / "inside", {}};
  EXPECT_FALSE(append_record(blocked, new_record_entry("a1", "info", "x", "ok", std::nullopt)));
  EXPECT_TRUE(read_record(blocked).empty());
}

}  // namespace
}  // namespace vorn
