/*
 * Checks how coding agents are found on a search path and whether each is ready to use.
 * detect_agents takes the path and an environment lookup and gives one record per agent, in the
 * order claude, codex, opencode, which the tests rely on when they index the list. Most tests use
 * shell scripts as agents, a temporary folder as home and a map as the environment, so the
 * developer's own sign-ins play no part. The last one runs the agents installed under
 * tests/agents.
 */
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
  // The script prints the folder whatever arguments it is started with, and without a newline.
  write_file(shell, "#!/bin/sh\nprintf '%s' '" + fixture("sandbox/agents").string() + "'\n");
  ::chmod(shell.c_str(), 0755);
  const std::string search = compute_login_path({.shell = shell, .home = home.path()});
  // The colon shows that further folders follow the shell's answer, so the fake agents are found
  // first.
  ASSERT_TRUE(search.starts_with(fixture("sandbox/agents").string() + ":"));

  Json answer = Json::array();
  for (const auto& info : detect_agents(search, testing::env_table({{"HOME", home.path().string()}}))) {
    answer.push_back(agent_info_json(info));
  }
  // AGENTS is filled in below, because the fixture folder depends on the checkout. Codex is found
  // yet has a null version: a missing version doesn't make an agent missing. OpenCode reports
  // own_provider where the other two report missing_sign_in.
  Json expected = Json::parse(R"json([
    {"agent": "claude", "found": true, "path": "AGENTS/claude", "version": "9.8.7 (Claude Code)",
     "install_hint": "Install Claude Code (https://www.anthropic.com/claude-code), run `claude` once in a terminal and sign in.",
     "missing_sign_in": "Claude Code isn't signed in on this computer: run `claude` in a terminal, sign in with /login, then come back."},
    {"agent": "codex", "found": true, "path": "AGENTS/codex", "version": null,
     "install_hint": "Install Codex (`npm i -g @openai/codex`), run `codex` once and sign in.",
     "missing_sign_in": "Codex isn't signed in on this computer: run `codex login` in a terminal, then come back."},
    {"agent": "opencode", "found": false, "path": null, "version": null,
     "install_hint": "Install OpenCode (https://opencode.ai) and set up a model provider with `opencode auth login`.",
     "own_provider": false}
  ])json");
  expected[0]["path"] = fixture("sandbox/agents/claude").string();
  expected[1]["path"] = fixture("sandbox/agents/codex").string();
  // Comparing the dumped text makes a null member differ from an absent one.
  EXPECT_EQ(answer.dump(), expected.dump());
}

TEST(AgentsDetect, VersionIsNullForInvalidUtf8AndEmptyForSilentRuns) {
  TempDir dir;
  // Octal 377 is the byte 0xFF, which no UTF-8 text contains, so the whole version is dropped, the
  // readable "1.0" included.
  write_file(dir / "claude", "#!/bin/sh\nprintf '1.0 \\377\\n'\n");
  // A run that succeeds and prints nothing gives an empty version, not null.
  write_file(dir / "codex", "#!/bin/sh\nexit 0\n");
  write_file(dir / "opencode", "#!/bin/sh\necho \"  $PATH  \"\n");  // the version run gets the search path
  for (const char* name : {"claude", "codex", "opencode"}) ::chmod((dir / name).c_str(), 0755);
  const auto list = detect_agents(dir.path().string(), testing::env_table({}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].version, std::nullopt);
  EXPECT_EQ(list[1].version, std::string(""));
  // The blanks and the newline round the echoed path are trimmed, and PATH is the search argument
  // with nothing added.
  EXPECT_EQ(list[2].version, dir.path().string());
}

// Three things count as a provider of one's own: a key variable that isn't blank, an auth file
// with at least one member, or a config file whose provider object has one. So {"provider": {}}
// gives false and {"provider": {"a": {}}} gives true. A config that doesn't parse, or holds an
// array there, counts for nothing.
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
    // A new home for each case, so files written for one can't satisfy the next.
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
  // Works with no HOME at all: the file is found at opencode/auth.json below XDG_DATA_HOME.
  EXPECT_TRUE(opencode_has_own_provider(testing::env_table({{"XDG_DATA_HOME", (dir / "data").string()}})));
  // The home does hold a provider, but XDG_CONFIG_HOME names a folder without one, and .config is
  // then not consulted.
  EXPECT_FALSE(opencode_has_own_provider(
      testing::env_table({{"HOME", (dir / "home").string()}, {"XDG_CONFIG_HOME", (dir / "elsewhere").string()}})));
  // USERPROFILE serves as the home when HOME isn't set, so the same config file now counts.
  EXPECT_TRUE(opencode_has_own_provider(testing::env_table({{"USERPROFILE", (dir / "home").string()}})));
}

// Each agent's sign-in is looked for where a turn looks for it: a home with it makes the agent
// ready, a home without it, or with one a turn cannot use, says what to do.
TEST(AgentsDetect, SignInFromTheHome) {
  const std::string claude_missing =
      "Claude Code isn't signed in on this computer: run `claude` in a terminal, sign in with /login, then come back.";
  const std::string codex_missing = "Codex isn't signed in on this computer: run `codex login` in a terminal, then come back.";
  // expiresAt is in milliseconds: this value is the start of the year 2100, while the 1000 in the
  // expired case is one second into 1970.
  const std::string fresh_token = R"({"claudeAiOauth": {"accessToken": "tok", "expiresAt": 4102444800000}})";
  struct Case {
    const char* name;
    Agent agent;
    std::map<std::string, std::string> files;  // relative to the home folder
    std::map<std::string, std::string> env;
    // No value means the agent is ready; otherwise the exact sentence shown to the user.
    std::optional<std::string> expected;
  } cases[] = {
      {"claude, nothing stored", Agent::claude, {}, {}, claude_missing},
      {"claude, stored sign-in", Agent::claude, {{".claude/.credentials.json", fresh_token}}, {}, std::nullopt},
      {"claude, sign-in in its own folder", Agent::claude, {{"elsewhere/.credentials.json", fresh_token}},
       {{"CLAUDE_CONFIG_DIR", "HOME/elsewhere"}}, std::nullopt},
      {"claude, expired sign-in", Agent::claude,
       {{".claude/.credentials.json", R"({"claudeAiOauth": {"accessToken": "tok", "expiresAt": 1000}})"}}, {},
       "Claude Code's sign-in needs renewing: run `claude` once in a terminal, then try again."},
      {"claude, key in the environment", Agent::claude, {}, {{"ANTHROPIC_API_KEY", "sk"}}, std::nullopt},
      {"codex, nothing stored", Agent::codex, {}, {}, codex_missing},
      {"codex, ChatGPT sign-in", Agent::codex,
       {{".codex/auth.json", R"({"OPENAI_API_KEY": null, "tokens": {"access_token": "a"}})"}}, {}, std::nullopt},
      {"codex, API key", Agent::codex, {{".codex/auth.json", R"({"OPENAI_API_KEY": "sk"})"}}, {}, std::nullopt},
      {"codex, empty auth file", Agent::codex, {{".codex/auth.json", R"({"OPENAI_API_KEY": null})"}}, {}, codex_missing},
      {"codex, key in the environment", Agent::codex, {}, {{"CODEX_API_KEY", "sk"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir home;
    for (const auto& [path, text] : c.files) write_file(home / path, text);
    std::map<std::string, std::string> env;
    // Taken by value, since the case table is const and the value may be rewritten.
    for (auto [name, value] : c.env) {
      // The home's path isn't known when the table is written. For "HOME/elsewhere", substr(5)
      // leaves "elsewhere", which is joined to this case's home.
      if (value.starts_with("HOME/")) value = (home / value.substr(5)).string();
      env[name] = value;
    }
    env["HOME"] = home.path().string();
    // The same fake agents are found each time, so only the home and the variables decide the
    // result.
    const auto list = detect_agents(fixture("sandbox/agents").string(), testing::env_table(env));
    // Relies on the record order; the table has no OpenCode case, so anything but Claude is index
    // 1.
    const auto& info = list[c.agent == Agent::claude ? 0 : 1];
    EXPECT_EQ(info.missing_sign_in, c.expected) << c.name;
    EXPECT_EQ(agent_info_json(info)["missing_sign_in"], c.expected ? Json(*c.expected) : Json(nullptr)) << c.name;
  }
}

TEST(AgentsDetect, FindsTheRealInstalledAgents) {
  // The agents' own folder stands first, ahead of any copy in the system folders.
  const std::string search = std::string(VORN_SOURCE_DIR) + "/tests/agents/node_modules/.bin:/usr/bin:/bin";
  const auto list = detect_agents(search, testing::env_table({}));
  ASSERT_EQ(list.size(), 3u);
  for (const auto& info : list) {
    SCOPED_TRACE(std::string(agent_name(info.agent)));
    ASSERT_TRUE(info.path.has_value());
    ASSERT_TRUE(info.version.has_value());
    // Any digit will do, so updating the installed agents doesn't break the test.
    EXPECT_NE(info.version->find_first_of("0123456789"), std::string::npos);
  }
  // The assertions in the loop leave the test when a version is missing, so there is a value to
  // read here.
  EXPECT_NE(list[0].version->find("Claude Code"), std::string::npos);
}

}  // namespace
}  // namespace vorn
