#include "support/fixtures.hpp"
#include "workspace/adapters/agent_adapter.hpp"
#include "workspace/adapters/message_texts.hpp"
#include "workspace/adapters/opencode_adapter.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vorn {
namespace {

using testing::fixture;
using testing::read_file;

// Every fixture was recorded (or written) with the turn's folder at this path.
const FolderPrefixes recorded_folder{"/home/user/work/project"};

std::vector<std::string> fixture_lines(const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(fixture("workspace/" + name + ".jsonl")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string events_text(Agent agent, const std::vector<std::string>& lines) {
  auto adapter = make_agent_adapter(agent, recorded_folder);
  std::string text;
  for (const auto& line : lines)
    for (const auto& event : adapter->on_line(line)) text += dump_compact(session_event_json(event)) + "\n";
  return text;
}

struct GoldenCase {
  Agent agent;
  std::string name;  // <agent folder>/<fixture>
};

class AdapterGolden : public ::testing::TestWithParam<GoldenCase> {};

// Recorded real turns and hand-made lines give exactly the events of their golden files.
TEST_P(AdapterGolden, FixtureGivesItsGoldenEvents) {
  const auto& c = GetParam();
  EXPECT_EQ(events_text(c.agent, fixture_lines(c.name)), read_file(fixture("workspace/" + c.name + ".golden")));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, AdapterGolden,
    ::testing::Values(GoldenCase{Agent::claude, "claude/claude-work"}, GoldenCase{Agent::claude, "claude/claude-error"},
                      GoldenCase{Agent::claude, "claude/claude-handmade"}, GoldenCase{Agent::codex, "codex/codex-work"},
                      GoldenCase{Agent::codex, "codex/codex-error"}, GoldenCase{Agent::codex, "codex/codex-handmade"},
                      GoldenCase{Agent::opencode, "opencode/opencode-work"},
                      GoldenCase{Agent::opencode, "opencode/opencode-refused"},
                      GoldenCase{Agent::opencode, "opencode/opencode-error"},
                      GoldenCase{Agent::opencode, "opencode/opencode-handmade"}),
    [](const auto& info) {
      std::string name = info.param.name.substr(info.param.name.find('/') + 1);
      std::erase(name, '-');
      return name;
    });

// A malformed line between any two lines of a real turn changes nothing that follows it.
TEST(AdapterLines, MalformedLinesNeverEndTheTurnsEvents) {
  for (auto [agent, name] : {std::pair{Agent::claude, "claude/claude-work"}, std::pair{Agent::codex, "codex/codex-work"},
                             std::pair{Agent::opencode, "opencode/opencode-work"}}) {
    std::vector<std::string> noisy;
    for (const auto& line : fixture_lines(name)) {
      noisy.push_back(R"({"type":"item.completed","item":{"id":"x)");
      noisy.push_back("");
      noisy.push_back(line);
    }
    EXPECT_EQ(events_text(agent, noisy), read_file(fixture(std::string("workspace/") + name + ".golden"))) << name;
  }
}

// Lines are read as Json itself reads them: of a name given twice the last value counts, an
// integer beyond 64 bits becomes a floating-point number, the tool's input is kept as given, and a
// byte-order mark opening the line is skipped.
TEST(AdapterLines, LinesAreReadAsJsonReadsThem) {
  struct Case {
    const char* line;
    const char* events;
  };
  const std::vector<Case> cases{
      {R"({"type":"assistant","message":{"id":"m","content":[{"type":"tool_use","id":"t","name":"Bash","input":)"
       R"({"command":"ls","command":"pwd","n":123456789012345678901234567890,"k":[-0,18446744073709551615,-5,1.5e3,true,null,"\u00e9"]}}]}})",
       R"({"type":"step.started","step_id":"t","kind":"command","title":"pwd","command":"pwd","input":)"
       R"({"command":"pwd","n":1.2345678901234568e+29,"k":[0,18446744073709551615,-5,1500.0,true,null,"é"]}})"
       "\n"},
      {R"({"type":"system","subtype":"api_retry","attempt":3,"type":"system"})",
       R"j({"type":"notice","text":"Claude is busy; retrying (attempt 3)"})j"
       "\n"},
      {R"(  {"type":"result","is_error":true,"subtype":"error_max_turns","usage":{"input_tokens":-1,"output_tokens":2.0}}  )",
       R"({"type":"usage","input_tokens":0,"output_tokens":0})"
       "\n"
       R"({"type":"turn.completed","is_error":true,"result":"Stopped: it reached the most steps allowed for one turn."})"
       "\n"},
      {R"(["type","system"])", R"({"type":"notice","text":"[\"type\",\"system\"]"})"
                                "\n"},
      {R"({"type":"system","subtype":"init",} )", ""},
      {R"({"type":"system","n":1e400})", ""},
      {"plain words", R"({"type":"notice","text":"plain words"})"
                      "\n"},
      // Json skips a byte-order mark before the value, and only there.
      {"\xEF\xBB\xBF" R"( {"type":"system","subtype":"api_retry","attempt":2})",
       R"j({"type":"notice","text":"Claude is busy; retrying (attempt 2)"})j"
       "\n"},
  };
  for (const auto& item : cases) EXPECT_EQ(events_text(Agent::claude, {item.line}), item.events) << item.line;
}

// A message is shown whole as its parts come, also when a few messages interleave; a long turn keeps
// the latest messages only, so a part of one long done comes as a message of its own.
TEST(AdapterText, MessageTextsJoinTheLatestMessagesParts) {
  MessageTexts texts;
  EXPECT_EQ(texts.add("a", "one"), "one");
  EXPECT_EQ(texts.add("b", "uno"), "uno");
  EXPECT_EQ(texts.add("a", "two"), "one\n\ntwo");
  EXPECT_EQ(texts.add("b", "dos"), "uno\n\ndos");
  for (std::size_t i = 0; i < 20'000; ++i) texts.add("m" + std::to_string(i), std::string(4'096, 'x'));
  EXPECT_EQ(texts.add("a", "three"), "three");
  EXPECT_EQ(texts.add("m19999", "more"), std::string(4'096, 'x') + "\n\nmore");
  EXPECT_EQ(texts.add("m" + std::to_string(20'000 - MessageTexts::kept), "late"), "late");
}

TEST(AdapterText, CutTextStopsAtACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string cut;
  };
  const Case cases[] = {
      {"ab\xC3\xA9", 3, "ab\xE2\x80\xA6"},  // the 2-byte letter does not fit
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\xE2\x80\xA6"},
      {"\xC3\xA9\xC3\xA9", 1, "\xE2\x80\xA6"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_text(c.text, c.max), c.cut) << c.text;
}

TEST(AdapterText, RelativeToFolder) {
  FolderPrefixes prefixes{"/Users/a/p"};
  struct Case {
    std::string path, relative;
  };
  const Case cases[] = {
      {"/Users/a/p", "."},
      {"/Users/a/p/src/x.rs", "src/x.rs"},
      {"/Users/a/p//x", "/x"},
      {"/Users/a/p2/x", "/Users/a/p2/x"},
      {"src/x.rs", "src/x.rs"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_to_folder(prefixes, c.path), c.relative) << c.path;
  // The longest spelling wins.
  EXPECT_EQ(relative_to_folder({"/private/tmp/x", "/tmp/x"}, "/private/tmp/x/a"), "a");
}

TEST(AdapterText, NewFileDiffCountsLines) {
  EXPECT_EQ(new_file_diff("a.txt", ""), "--- /dev/null\n+++ b/a.txt\n@@ -0,0 +1,0 @@\n");
  EXPECT_EQ(new_file_diff("a.txt", "a\r\nb\n"), "--- /dev/null\n+++ b/a.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n");
  EXPECT_EQ(new_file_diff("a.txt", "\n"), "--- /dev/null\n+++ b/a.txt\n@@ -0,0 +1,1 @@\n+\n");
  EXPECT_EQ(replace_diff("f", "a\n", "b"), "--- a/f\n+++ b/f\n@@ -1,1 +1,1 @@\n-a\n+b\n");
  EXPECT_EQ(relative_patch(recorded_folder, "Index: /home/user/work/project/src/a.ts\n@@ -1 +1 @@\n-x\n+y"),
            "Index: src/a.ts\n@@ -1 +1 @@\n-x\n+y\n");
}

TEST(AdapterText, FolderPrefixesKnowEverySpelling) {
  testing::TempDir temp;
  std::filesystem::create_directory(temp / "real");
  std::filesystem::create_directory_symlink(temp / "real", temp / "link");
  const std::string real = std::filesystem::canonical(temp / "real").native();
  const std::string link = (temp / "link").native();
  FolderPrefixes expected{link, real};
  std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.size() > b.size(); });
  auto prefixes = folder_prefixes(link + "/");
  // Folders under /tmp also get their /private spelling, which is the longest.
  if (link.starts_with("/tmp/")) expected.insert(expected.begin(), "/private" + link + "/");
  for (auto& p : expected)
    while (p.ends_with('/')) p.pop_back();
  EXPECT_EQ(prefixes, expected);
  EXPECT_TRUE(folder_prefixes("/").empty());
  EXPECT_EQ(folder_prefixes("/private/var/x"), (FolderPrefixes{"/private/var/x", "/var/x"}));
}

// The refusal of a "deny" rule in the wording current OpenCode releases use reads as declined,
// exactly like the recorded refusal.
TEST(AdapterLines, OpenCodeDenyRuleWordingIsARefusal) {
  const std::string recorded = "The user rejected permission to use this specific tool call.";
  const std::string deny_rule =
      "The user has specified a rule which prevents you from using this specific tool call. Here are some of the "
      "relevant rules [{\\\"permission\\\":\\\"webfetch\\\",\\\"pattern\\\":\\\"*\\\",\\\"action\\\":\\\"deny\\\"}]";
  auto reworded = [&](std::string text) {
    for (std::size_t at; (at = text.find(recorded)) != std::string::npos;) text.replace(at, recorded.size(), deny_rule);
    return text;
  };
  std::vector<std::string> lines;
  for (const auto& line : fixture_lines("opencode/opencode-refused")) lines.push_back(reworded(line));
  EXPECT_EQ(events_text(Agent::opencode, lines), reworded(read_file(fixture("workspace/opencode/opencode-refused.golden"))));
}

TEST(AdapterLines, OpenCodeSessionIdComesOnce) {
  auto adapter = make_agent_adapter(Agent::opencode, {});
  auto first = adapter->on_line(R"({"type":"step_start","sessionID":"ses_1"})");
  auto second = adapter->on_line(R"({"type":"step_start","sessionID":"ses_2"})");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(dump_compact(session_event_json(first[0])), R"({"type":"session.started","agent":"opencode","native_session_id":"ses_1"})");
  EXPECT_TRUE(second.empty());
}

}  // namespace
}  // namespace vorn
