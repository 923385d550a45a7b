// Handing a Claude Code conversation into a session's private home and back: only appended whole
// JSON lines go back, never through a link, and an unchanged transcript is not copied again.
#include "ground/app_state.hpp"
#include "support/fixtures.hpp"
#include "workspace/claude_sessions.hpp"
#include "workspace/session.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string id = "0b7a1c3e-2d4f-4a6b-8c9d-0e1f2a3b4c5d";
const std::string first_line = R"({"type":"user","message":{"role":"user","content":"hi"}})" "\n";

class ClaudeHandoverTest : public ::testing::Test {
 protected:
  TempDir dir;
  SessionRegistry registry;
  fs::path folder, transcript, private_copy;

  void SetUp() override {
    folder = fs::canonical(dir.path()) / "project";
    fs::create_directories(folder);
    registry.home = dir / "home";
    transcript = claude_project_dirs(*registry.home, folder).front() / (id + ".jsonl");
    testing::write_file(transcript, first_line);
    ASSERT_TRUE(make_session_folders(dir / "session"));
    auto entry = std::make_shared<LiveSession>();
    entry->handover.state = ClaudeHandover::State::pending;
    entry->folder = folder;
    entry->native_session_id = id;
    entry->session_dir = make_session_dir(dir / "session");
    registry.live.with([&](auto& sessions) { sessions["s"] = entry; });
    private_copy = dir / "session" / "home" / ".claude" / "projects" / encode_project_folder(folder.string()) /
                   (id + ".jsonl");
  }
  std::optional<std::string> back() { return claude_copy_back(registry, "s", folder); }
};

TEST_F(ClaudeHandoverTest, AppendedLinesGoBackAndTheNextCopyInLeavesThePrivateCopy) {
  ASSERT_TRUE(claude_copy_in(registry, "s", folder, dir / "session"));
  EXPECT_EQ(testing::read_file(private_copy), first_line);
  const std::string turn = first_line + "\n" + R"({"type":"assistant"})" "\n";
  testing::write_file(private_copy, turn);
  EXPECT_EQ(back(), std::nullopt);
  EXPECT_EQ(testing::read_file(transcript), turn);
  // The person's transcript is as written back: nothing is copied in again.
  testing::write_file(private_copy, turn + R"({"marker":1})" "\n");
  ASSERT_TRUE(claude_copy_in(registry, "s", folder, dir / "session"));
  EXPECT_NE(testing::read_file(private_copy), turn);
}

TEST_F(ClaudeHandoverTest, WhatIsNotAnAppendIsRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"rewritten":true})" "\n", "the conversation was rewritten, not added to"},
      {first_line + R"({"type":"assistant"})", "the conversation ends mid-line"},
      {first_line + "not json\n", "what the turn added isn't conversation lines"},
  };
  ASSERT_TRUE(claude_copy_in(registry, "s", folder, dir / "session"));
  for (const auto& [content, reason] : cases) {
    testing::write_file(private_copy, content);
    EXPECT_EQ(back(), reason);
    EXPECT_EQ(testing::read_file(transcript), first_line);
  }
  // A second hard link, or a link in place of the file, is not a plain file of the session's.
  testing::write_file(private_copy, first_line);
  ASSERT_EQ(::link(private_copy.c_str(), (dir / "other").c_str()), 0);
  EXPECT_EQ(back(), "the conversation file isn't a plain file of yours");
  fs::remove(private_copy);
  fs::create_symlink(dir / "other", private_copy);
  EXPECT_EQ(back(), "the session wrote no conversation file");
}

TEST_F(ClaudeHandoverTest, AVanishedTranscriptIsWrittenToTheFirstProjectFolder) {
  ASSERT_TRUE(claude_copy_in(registry, "s", folder, dir / "session"));
  fs::remove(transcript);
  EXPECT_EQ(back(), std::nullopt);
  EXPECT_EQ(testing::read_file(transcript), first_line);
}

TEST_F(ClaudeHandoverTest, ATranscriptAboveTheLimitIsNotContinued) {
  // The boundary on a small limit, read through; the product's gigabyte refused by its size alone.
  constexpr std::uint64_t small_limit = 4096;
  fs::resize_file(transcript, small_limit);
  EXPECT_TRUE(check_claude_resume(*registry.home, folder, id, small_limit).has_value());
  fs::resize_file(transcript, small_limit + 1);
  EXPECT_EQ(check_claude_resume(*registry.home, folder, id, small_limit).error(),
            "that Claude Code session is too big to continue here");
  fs::resize_file(transcript, transcript_limit + 1);
  EXPECT_EQ(check_claude_resume(*registry.home, folder, id).error(),
            "that Claude Code session is too big to continue here");
}

}  // namespace
}  // namespace vorn
