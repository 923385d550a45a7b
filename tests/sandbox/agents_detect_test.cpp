#include "workspace/agents_detect.hpp"

#include "workspace/login_path.hpp"
#include "support/environment.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace vorn {
namespace {

using testing::fixture;
using testing::TempDir;
using testing::write_file;

TEST(AgentsDetect, StubShellAndFakeAgentsGiveTheThreeRecordsInOrder) {
  TempDir home;
  // The stub shell names the fake agents' folder; nothing else on the path holds an agent.
  const std::string shell = (home / "shell").string();
  write_file(shell, "#!/bin/sh\nprintf '%s' '" + fixture("sandbox/agents").string() + "'\n");
  ::chmod(shell.c_str(), 0755);
  const std::string search = compute_login_path({.shell = shell, .home = home.path()});
  ASSERT_TRUE(search.starts_with(fixture("sandbox/agents").string() + ":"));

  Json answer = Json::array();
  for (const auto& info : detect_agents(search, testing::env_table({{"HOME", home.path().string()}}))) {
    answer.push_back(agent_info_json(info));
  }
  Json expected = Json::parse(R"json([
    {"agent": "claude", "found": true, "path": "AGENTS/claude", "version": "9.8.7 (Claude Code)",
     "install_hint": "Install Claude Code (https://www.anthropic.com/claude-code), run `claude` once in a terminal and sign in."},
    {"agent": "codex", "found": true, "path": "AGENTS/codex", "version": null,
     "install_hint": "Install Codex (`npm i -g @openai/codex`), run `codex` once and sign in."},
    {"agent": "opencode", "found": false, "path": null, "version": null,
     "install_hint": "Install OpenCode (https://opencode.ai) and set up a model provider with `opencode auth login`.",
     "own_provider": false}
  ])json");
  expected[0]["path"] = fixture("sandbox/agents/claude").string();
  expected[1]["path"] = fixture("sandbox/agents/codex").string();
  EXPECT_EQ(answer.dump(), expected.dump());
}

TEST(AgentsDetect, VersionIsNullForInvalidUtf8AndEmptyForSilentRuns) {
  TempDir dir;
  write_file(dir / "claude", "#!/bin/sh\nprintf '1.0 \\377\\n'\n");
  write_file(dir / "codex", "#!/bin/sh\nexit 0\n");
  write_file(dir / "opencode", "#!/bin/sh\necho \"  $PATH  \"\n");  // the version run gets the search path
  for (const char* name : {"claude", "codex", "opencode"}) ::chmod((dir / name).c_str(), 0755);
  const auto list = detect_agents(dir.path().string(), testing::env_table({}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].version, std::nullopt);
  EXPECT_EQ(list[1].version, std::string(""));
  EXPECT_EQ(list[2].version, dir.path().string());
}

TEST(AgentsDetect, OpenCodeOwnProvider) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // relative to the home folder
    std::map<std::string, std::string> env;
    bool expected;
  } cases[] = {
      {"nothing set up", {}, {}, false},
      {"blank key variable", {}, {{"OPENAI_API_KEY", " \t"}}, false},
      {"key variable", {}, {{"AWS_ACCESS_KEY_ID", "x"}}, true},
      {"empty auth file and empty providers",
       {{".local/share/opencode/auth.json", "{}"}, {".config/opencode/opencode.json", R"({"provider": {}})"}},
       {},
       false},
      {"auth file with a member", {{".local/share/opencode/auth.json", R"({"openai": {}})"}}, {}, true},
      {"provider object with one member", {{".config/opencode/opencode.json", R"({"provider": {"a": {}}})"}}, {}, true},
      {"providers object in the last file", {{".config/opencode/config.json", R"({"providers": {"a": 1}})"}}, {}, true},
      {"comments do not parse",
       {{".config/opencode/opencode.jsonc", "// mine\n{\"provider\": {\"a\": {}}}"}},
       {},
       false},
      {"provider that is not an object", {{".config/opencode/opencode.json", R"({"provider": ["a"]})"}}, {}, false},
  };
  for (const auto& c : cases) {
    TempDir home;
    for (const auto& [path, text] : c.files) write_file(home / path, text);
    auto env = c.env;
    env["HOME"] = home.path().string();
    EXPECT_EQ(opencode_has_own_provider(testing::env_table(env)), c.expected) << c.name;
  }
}

TEST(AgentsDetect, XdgFoldersReplaceTheHomeFallbacks) {
  TempDir dir;
  write_file(dir / "data" / "opencode" / "auth.json", R"({"x": 1})");
  write_file(dir / "home" / ".config" / "opencode" / "opencode.json", R"({"provider": {"a": {}}})");
  EXPECT_TRUE(opencode_has_own_provider(testing::env_table({{"XDG_DATA_HOME", (dir / "data").string()}})));
  EXPECT_FALSE(opencode_has_own_provider(
      testing::env_table({{"HOME", (dir / "home").string()}, {"XDG_CONFIG_HOME", (dir / "elsewhere").string()}})));
  EXPECT_TRUE(opencode_has_own_provider(testing::env_table({{"USERPROFILE", (dir / "home").string()}})));
}

TEST(AgentsDetect, FindsTheRealInstalledAgents) {
  const std::string search = std::string(VORN_SOURCE_DIR) + "/tests/agents/node_modules/.bin:/usr/bin:/bin";
  const auto list = detect_agents(search, testing::env_table({}));
  ASSERT_EQ(list.size(), 3u);
  for (const auto& info : list) {
    SCOPED_TRACE(std::string(agent_name(info.agent)));
    ASSERT_TRUE(info.path.has_value());
    ASSERT_TRUE(info.version.has_value());
    EXPECT_NE(info.version->find_first_of("0123456789"), std::string::npos);
  }
  EXPECT_NE(list[0].version->find("Claude Code"), std::string::npos);
}

}  // namespace
}  // namespace vorn
