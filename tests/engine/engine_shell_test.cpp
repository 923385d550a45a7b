// The engine shell as people and other tests drive it: JSON lines in, JSON lines out.
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace vorn {
namespace {

// Runs the engine shell as a child process fed from a file and checks its output line by line.
// Answers follow a ready line in the order of the requests. The file has no "end" operation, so
// the end of input is what stops the shell.
TEST(EngineShell, OpensAPageAndListsItsTab) {
  testing::TempDir dir;
  testing::write_file(dir / "in.jsonl",
                      "{\"op\":\"site\",\"name\":\"a\",\"path\":\"/second\",\"id\":1}\n"
                      "{\"op\":\"navigate\",\"site\":\"a\",\"path\":\"/second\"}\n"
                      "{\"op\":\"tabs\"}\n"
                      "{\"op\":\"bogus\"}\n");
  std::string command = std::string(ENGINE_SHELL) + " < " + (dir / "in.jsonl").string();
  FILE* shell = ::popen(command.c_str(), "r");
  ASSERT_TRUE(shell);
  std::string output;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, shell)) > 0) output.append(chunk, got);
  // pclose waits for the child, and 0 means it shut down normally.
  EXPECT_EQ(::pclose(shell), 0);
  auto lines = text_lines(output);
  // One ready line and four answers.
  ASSERT_EQ(lines.size(), 5u) << output;
  EXPECT_EQ(parse_json_strict(lines[0])->value("ready", false), true);
  Json site = *parse_json_strict(lines[1]);
  EXPECT_EQ(site["id"], 1);
  EXPECT_TRUE(site["url"].get<std::string>().starts_with("http://a.test:"));
  // Compared whole: this request carried no id, so its answer must not have one either.
  EXPECT_EQ(*parse_json_strict(lines[2]), (Json{{"ok", true}}));
  Json tabs = *parse_json_strict(lines[3]);
  ASSERT_EQ(tabs["result"].size(), 1u);
  EXPECT_EQ(tabs["result"][0]["url"], site["url"]);
  EXPECT_EQ(*parse_json_strict(lines[4]), (Json{{"ok", false}, {"error", "unknown op"}}));
}

}  // namespace
}  // namespace vorn
