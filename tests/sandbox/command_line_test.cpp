/*
 * Pins down how each agent is started for a turn and how it gets its sign-in. agent_command turns
 * a TurnSpec into arguments, optional stdin text and environment pairs: Claude Code and Codex read
 * the prompt from stdin, while OpenCode takes it as the last argument and its settings as JSON in
 * the environment. The sign-in tests then cover reading Claude Code's stored credentials and
 * choosing or copying the material for a session. One test runs the installed OpenCode to see that
 * it accepts the generated configuration.
 */
#include "workspace/command_line.hpp"

#include "workspace/session_home.hpp"
#include "support/environment.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace vorn {
namespace {

using testing::TempDir;
using testing::write_file;
using Args = std::vector<std::string>;

// Held as std::string so that the expected texts below can be joined with +.
const std::string rule_text(answer_rule);
const std::string preface(plan_only_preface);

// The other tests build their expected texts from these same constants, so a changed wording would
// pass there. The lengths make such a change show up here, unless the new text happens to be
// equally long.
TEST(AgentCommand, FixedTextsHaveTheirLengths) {
  EXPECT_EQ(answer_rule.size(), 354u);
  EXPECT_EQ(plan_only_preface.size(), 229u);
}

// The two heads differ only in the last value, the permission mode.
const Args claude_head_build = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                                "--setting-sources", "user", "--permission-mode", "acceptEdits"};
const Args claude_head_plan = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                               "--setting-sources", "user", "--permission-mode", "plan"};

// Takes the head by value, so the shared constant stays as it is for the next case.
Args concat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Without use_mcp the command gets --strict-mcp-config, and allow_all adds Bash to the tools of a
// build turn. Blank means blank in Unicode terms: instructions made of a space, the wide space
// U+3000 and a newline add no option.
TEST(AgentCommand, ClaudeCases) {
  // How the rules case comes out: "Read" is in the base list already and is skipped, while "Read "
  // with its blank is kept as a different text. Bare "Bash" is refused, since only allow_all may
  // give the whole shell, and so is "a,b", whose comma would split it into two entries of the
  // list. The second "Bash(git status)" is a repeat.
  struct Case {
    const char* name;
    TurnSpec turn;
    Args tail;  // after the fixed head
  } cases[] = {
      {"build with allow-all, no instructions or rules",
       {.prompt = "fix it", .allow_all = true},
       {"--allowedTools", "Read,Glob,Grep,LS,TodoWrite,Bash", "--strict-mcp-config"}},
      {"build without allow-all, MCP allowed, model and resume",
       {.prompt = "fix it", .resume = "abc", .model = "opus", .use_mcp = true},
       {"--allowedTools", "Read,Glob,Grep,LS,TodoWrite", "--model", "opus", "--resume", "abc"}},
      {"empty model and resume count as absent",
       {.prompt = "p", .resume = "", .model = "", .use_mcp = true},
       {"--allowedTools", "Read,Glob,Grep,LS,TodoWrite"}},
      {"rules: duplicates skipped, untrimmed text differs, refused rules left out",
       {.prompt = "p", .allow = {"Read", "Read ", "Bash", "Bash(git status)", "WebFetch", "Bash(git status)", "a,b"},
        .use_mcp = true},
       {"--allowedTools", "Read,Glob,Grep,LS,TodoWrite,Read ,Bash(git status),WebFetch"}},
      {"build with instructions: trimmed, no answer rule",
       {.prompt = "p", .instructions = "  be brief \n", .use_mcp = true},
       {"--allowedTools", "Read,Glob,Grep,LS,TodoWrite", "--append-system-prompt", "be brief"}},
      {"blank instructions count as absent",
       {.prompt = "p", .instructions = " \u3000\n", .use_mcp = true},
       {"--allowedTools", "Read,Glob,Grep,LS,TodoWrite"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentCommand command = agent_command(Agent::claude, c.turn);
    // The whole list is compared, so the order of options counts and an extra one fails the case.
    EXPECT_EQ(command.args, concat(claude_head_build, c.tail));
    // The prompt goes through stdin unchanged and stays out of the arguments.
    EXPECT_EQ(command.stdin_text, c.turn.prompt);
    EXPECT_TRUE(command.env.empty());
  }
}

TEST(AgentCommand, ClaudePlanTurns) {
  TurnSpec turn{.prompt = "what is this?", .allow = {"WebFetch"}, .allow_all = true, .mode = Mode::plan};
  // Plan mode gets no Bash even with allow-all, but the user's rules still apply.
  EXPECT_EQ(agent_command(Agent::claude, turn).args,
            concat(claude_head_plan, {"--allowedTools", "Read,Glob,Grep,LS,TodoWrite,WebFetch",
                                      "--append-system-prompt", rule_text, "--strict-mcp-config"}));
  // The instructions are trimmed and put before the answer rule, with a blank line between them. A
  // resumed Claude Code turn still gets both, unlike a Codex one, which leaves the instructions
  // out.
  turn.instructions = "\tuse tabs\n";
  turn.resume = "s1";
  EXPECT_EQ(agent_command(Agent::claude, turn).args,
            concat(claude_head_plan, {"--allowedTools", "Read,Glob,Grep,LS,TodoWrite,WebFetch",
                                      "--append-system-prompt", "use tabs\n\n" + rule_text, "--strict-mcp-config",
                                      "--resume", "s1"}));
}

// Resuming a conversation begun elsewhere, Claude Code ignores the system-prompt option: the
// instructions open the prompt as well.
TEST(AgentCommand, ClaudeImportedConversationTakesTheInstructionsInItsPrompt) {
  TurnSpec turn{.prompt = "go on", .resume = "abc", .instructions = " be brief ", .instructions_in_prompt = true,
                .use_mcp = true};
  const AgentCommand command = agent_command(Agent::claude, turn);
  EXPECT_EQ(command.stdin_text, "<instructions>\nbe brief\n</instructions>\n\ngo on");
  // The system-prompt option is still passed, so the instructions appear in both places, trimmed
  // in each.
  EXPECT_EQ(command.args, concat(claude_head_build, {"--allowedTools", "Read,Glob,Grep,LS,TodoWrite",
                                                     "--append-system-prompt", "be brief", "--resume", "abc"}));
  turn.instructions = " \n";
  EXPECT_EQ(agent_command(Agent::claude, turn).stdin_text, "go on") << "blank instructions add nothing";
}

// Codex gets its instructions inside the prompt text and only when a conversation starts; on
// resume they are left out. The plan preface and the answer rule are sent again on each plan turn,
// resumed or not. The final "-" tells Codex to read the prompt from stdin.
TEST(AgentCommand, CodexCases) {
  // The quotes round never belong to the argument: Codex reads the value after -c as TOML, where a
  // string is quoted. Network access is a setting of the workspace-write sandbox, so the read-only
  // plan head doesn't carry it.
  const Args head_build = {"exec", "--json", "--skip-git-repo-check", "--sandbox", "workspace-write",
                           "-c", "approval_policy=\"never\"", "-c", "sandbox_workspace_write.network_access=true"};
  const Args head_plan = {"exec", "--json", "--skip-git-repo-check", "--sandbox", "read-only",
                          "-c", "approval_policy=\"never\""};
  struct Case {
    const char* name;
    TurnSpec turn;
    Args args;
    // For a new plan turn with prompt "go" and instructions "x" the order is: the instructions
    // block, a blank line, the preface, "go", a blank line, and the answer rule in parentheses.
    std::string stdin_text;
  } cases[] = {
      {"build", {.prompt = "go"}, concat(head_build, {"-"}), "go"},
      {"build with model, resume and instructions (not repeated on resume)",
       {.prompt = "go", .resume = "r9", .model = "gpt", .instructions = "x"},
       concat(head_build, {"--model", "gpt", "resume", "r9", "-"}),
       "go"},
      {"build with instructions",
       {.prompt = "go", .instructions = " keep it short "},
       concat(head_build, {"-"}),
       "<instructions>\nkeep it short\n</instructions>\n\ngo"},
      {"plan", {.prompt = "go", .mode = Mode::plan}, concat(head_plan, {"-"}), preface + "go\n\n(" + rule_text + ")"},
      {"plan resuming with instructions",
       {.prompt = "go", .resume = "r1", .instructions = "x", .mode = Mode::plan},
       concat(head_plan, {"resume", "r1", "-"}),
       preface + "go\n\n(" + rule_text + ")"},
      {"plan with instructions",
       {.prompt = "go", .instructions = "x", .mode = Mode::plan},
       concat(head_plan, {"-"}),
       "<instructions>\nx\n</instructions>\n\n" + preface + "go\n\n(" + rule_text + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentCommand command = agent_command(Agent::codex, c.turn);
    EXPECT_EQ(command.args, c.args);
    EXPECT_EQ(command.stdin_text, c.stdin_text);
    EXPECT_TRUE(command.env.empty());
  }
}

// Checks that the environment is exactly three pairs in a fixed order, with the configuration
// between two switches, and returns the configuration text for the caller to compare.
std::string config_of(const AgentCommand& command) {
  EXPECT_EQ(command.env.size(), 3u);
  EXPECT_EQ(command.env[0], (std::pair<std::string, std::string>{"OPENCODE_DISABLE_PROJECT_CONFIG", "1"}));
  EXPECT_EQ(command.env[1].first, "OPENCODE_CONFIG_CONTENT");
  EXPECT_EQ(command.env[2], (std::pair<std::string, std::string>{"OPENCODE_DISABLE_AUTOUPDATE", "1"}));
  return command.env[1].second;
}

// The configuration is compared as text, so the order of its members counts as well as their
// values: the schema, the permissions, then instructions or provider, and the model at the end.
TEST(AgentCommand, OpenCodeCases) {
  const std::string schema = R"("$schema":"https://opencode.ai/config.json")";
  struct Case {
    const char* name;
    // Only a build turn with allow_all gets "*":"allow" for bash; a plan turn with the same flag
    // still asks. In the rules case "Bash( npm test )" is trimmed to "npm test" and "git status"
    // is entered once. The blank command, bare "Bash", " Bash(pwd)" with its leading blank and
    // "Bash(ls *)" give nothing; a star would be a wildcard and allow more than one command.
    TurnSpec turn;
    // The "--" before the prompt keeps a prompt that starts with a dash from being read as an
    // option.
    Args args;
    // A model served through a proxy is named twice, after --model and as "model" here, with its
    // provider in front: "ollama" and "qwen3:8b" give "ollama/qwen3:8b". When the service's model
    // is set, the user's "mine" appears in neither place.
    std::string config;
  } cases[] = {
      {"build with allow-all and the standalone option",
       {.prompt = "go", .allow_all = true, .opencode_standalone = true},
       {"run", "--standalone", "--format", "json", "--agent", "build", "--", "go"},
       "{" + schema +
           R"(,"permission":{"bash":{"*":"allow"},"edit":"allow","external_directory":"deny","webfetch":"allow"}})"},
      {"plan: edit denied, asking for bash and web",
       {.prompt = "go", .resume = "ses_1", .model = "anthropic/x", .allow_all = true, .mode = Mode::plan},
       {"run", "--format", "json", "--agent", "plan", "--session", "ses_1", "--model", "anthropic/x", "--",
        "go\n\n(" + rule_text + ")"},
       "{" + schema +
           R"(,"permission":{"bash":{"*":"ask"},"edit":"deny","external_directory":"deny","webfetch":"ask"}})"},
      {"rules: Bash commands, blank, starred, refused and repeated ones; exact WebFetch",
       {.prompt = "go",
        .allow = {"Bash(git status)", "Bash(  )", "Bash(ls *)", "Bash", "Bash( npm test )", "Bash(git status)",
                  "WebFetch", " Bash(pwd)"},
        .mode = Mode::plan},
       {"run", "--format", "json", "--agent", "plan", "--", "go\n\n(" + rule_text + ")"},
       "{" + schema +
           R"(,"permission":{"bash":{"*":"ask","git status":"allow","npm test":"allow"},"edit":"deny",)"
           R"("external_directory":"deny","webfetch":"allow"}})"},
      {"untrimmed WebFetch does not count; instructions through their file",
       {.prompt = "go", .allow = {"WebFetch "}, .instructions = "be kind", .instructions_file = "/s/instructions/t.md"},
       {"run", "--format", "json", "--agent", "build", "--", "go"},
       "{" + schema +
           R"(,"permission":{"bash":{"*":"ask"},"edit":"allow","external_directory":"deny","webfetch":"ask"},)"
           R"("instructions":["/s/instructions/t.md"]})"},
      {"blank instructions leave the file out",
       {.prompt = "go", .instructions = "  ", .instructions_file = "/s/i.md"},
       {"run", "--format", "json", "--agent", "build", "--", "go"},
       "{" + schema +
           R"(,"permission":{"bash":{"*":"ask"},"edit":"allow","external_directory":"deny","webfetch":"ask"}})"},
      {"the service's model overrides the user's model",
       {.prompt = "go", .model = "mine", .vorn_model = ModelProxy{"http://127.0.0.1:5/abc", nullptr}},
       {"run", "--format", "json", "--agent", "build", "--model", "vorn/default", "--", "go"},
       "{" + schema +
           R"(,"permission":{"bash":{"*":"ask"},"edit":"allow","external_directory":"deny","webfetch":"ask"},)"
           R"("provider":{"vorn":{"name":"Vorn","npm":"@ai-sdk/openai-compatible",)"
           R"("options":{"apiKey":"wisp-harbo","baseURL":"http://127.0.0.1:5/abc"},)"
           R"("models":{"default":{"name":"Vorn","limit":{"context":200000,"output":16000}}}}},"model":"vorn/default"})"},
      {"an Ollama model",
       {.prompt = "go", .ollama = OllamaRoute{{"http://127.0.0.1:6/def", nullptr}, "qwen3:8b"}},
       {"run", "--format", "json", "--agent", "build", "--model", "ollama/qwen3:8b", "--", "go"},
       "{" + schema +
           R"(,"permission":{"bash":{"*":"ask"},"edit":"allow","external_directory":"deny","webfetch":"ask"},)"
           R"("provider":{"ollama":{"name":"Ollama","npm":"@ai-sdk/openai-compatible",)"
           R"("options":{"apiKey":"wisp-harbo","baseURL":"http://127.0.0.1:6/def"},)"
           R"("models":{"qwen3:8b":{"name":"qwen3:8b","limit":{"context":200000,"output":16000}}}}},)"
           R"("model":"ollama/qwen3:8b"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentCommand command = agent_command(Agent::opencode, c.turn);
    EXPECT_EQ(command.args, c.args);
    // No stdin text at all, which is different from an empty one: the prompt is already among the
    // arguments.
    EXPECT_EQ(command.stdin_text, std::nullopt);
    EXPECT_EQ(config_of(command), c.config);
  }
}

TEST(AgentCommand, RealOpenCodeTakesTheConfigurationAndHasNoStandaloneOption) {
  const std::filesystem::path opencode = std::string(VORN_SOURCE_DIR) + "/tests/agents/node_modules/.bin/opencode";
  // The installed release refuses --standalone: the probe must say so, once per path.
  EXPECT_FALSE(opencode_accepts_standalone(opencode));
  // Asked again for the same path, the answer must not change.
  EXPECT_FALSE(opencode_accepts_standalone(opencode));

  TempDir home;
  TurnSpec turn{.prompt = "go", .vorn_model = ModelProxy{"http://127.0.0.1:5/abc", nullptr}};
  AgentCommand command = agent_command(Agent::opencode, turn);
  ChildCommand debug{.program = opencode.string(), .args = {"debug", "config"}, .cwd = home.path()};
  // Gives OpenCode the very environment a turn would. This assignment replaces the list, so the
  // folder variables have to be added after it.
  debug.env = command.env;
  // The home and the four XDG folders all move into the temporary folder, so the developer's own
  // OpenCode settings can't mix into the resolved configuration.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    debug.env.emplace_back(name, (home / name).string());
  }
  auto output = run_briefly(debug, std::chrono::seconds(60));
  ASSERT_TRUE(output.has_value());
  // Skips anything printed before the JSON. With no brace in the output, substr throws and the
  // test fails.
  auto resolved = Json::parse(output->substr(output->find('{')));
  // OpenCode kept the provider entry with its base address and the model choice.
  EXPECT_EQ(resolved["provider"]["vorn"]["options"]["baseURL"], "http://127.0.0.1:5/abc");
  EXPECT_EQ(resolved["provider"]["vorn"]["npm"], "@ai-sdk/openai-compatible");
  EXPECT_TRUE(resolved["provider"]["vorn"]["models"].contains("default"));
  EXPECT_EQ(resolved["model"], "vorn/default");
  EXPECT_EQ(resolved["permission"]["edit"], "allow");
}

TEST(AgentSignIn, ClaudeCredentials) {
  // A fixed time in seconds, passed in as an argument, so the expiry limits below don't depend on
  // the clock.
  const std::uint64_t now = 1'700'000'000;
  auto credentials = [](const std::string& oauth) { return R"({"claudeAiOauth":)" + oauth + "}"; };
  const std::string renew = "Claude Code's sign-in needs renewing: run `claude` once in a terminal, then try again.";
  // Given when the token itself is no use: absent, empty, not a string or with a blank in it, and
  // also when the object round it is missing or the text isn't JSON.
  const std::string unreadable = "Claude Code's sign-in couldn't be read";
  // A token must last at least 300 more seconds. With now at 1700000000, an expiry of
  // 1700000300000 milliseconds is accepted and 1700000299000 asks for renewal. An expiry that is
  // missing, negative, a string or a floating-point number also asks for renewal, even 1.7e15,
  // which lies far ahead.
  struct Expectation {
    std::string text;
    std::optional<std::string> token;  // else the sentence below
    std::string sentence;
  } cases[] = {
      {credentials(R"({"accessToken":"tok-1","expiresAt":)" + std::to_string((now + 300) * 1000) + "}"), "tok-1", ""},
      {"  \n" + credentials(R"({"accessToken":"tok-1","expiresAt":)" + std::to_string((now + 300) * 1000 + 999) + "}"),
       "tok-1", ""},
      {credentials(R"({"accessToken":"tok-1","expiresAt":)" + std::to_string((now + 299) * 1000) + "}"), {}, renew},
      {credentials(R"({"accessToken":"tok-1"})"), {}, renew},
      {credentials(R"({"accessToken":"tok-1","expiresAt":-5})"), {}, renew},
      {credentials(R"({"accessToken":"tok-1","expiresAt":1.7e15})"), {}, renew},
      {credentials(R"({"accessToken":"tok-1","expiresAt":"9999999999999"})"), {}, renew},
      {credentials(R"({"accessToken":"tok 1","expiresAt":9999999999999})"), {}, unreadable},
      {credentials(R"({"accessToken":"","expiresAt":9999999999999})"), {}, unreadable},
      {credentials(R"({"accessToken":7,"expiresAt":9999999999999})"), {}, unreadable},
      {credentials(R"({"expiresAt":9999999999999})"), {}, unreadable},
      {R"({"other":{}})", {}, unreadable},
      {"not json", {}, unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = claude_sign_in_from_credentials(c.text, now);
    if (c.token) {
      ASSERT_TRUE(result.has_value()) << result.error();
      // The token is handed over as an environment pair, not as a file.
      EXPECT_EQ(*result, (EnvPairs{{"CLAUDE_CODE_OAUTH_TOKEN", *c.token}}));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.sentence);
    }
  }
}

// The steps build on one another: `env`, the user's home and the session folder carry over, so
// their order matters. `home` is the user's own, and session/home is the private one the agent
// gets.
TEST(AgentSignIn, WhereTheMaterialComesFrom) {
  TempDir dir;
  const auto home = dir / "home";
  const auto session = dir / "session";
  ASSERT_TRUE(make_session_folders(session));
  std::map<std::string, std::string> env = {{"HOME", home.string()}};

  // Nothing stored anywhere: every agent starts and signs in by itself.
  for (Agent agent : {Agent::claude, Agent::codex, Agent::opencode}) {
    // An empty list is a success without material, not an error. The time is 0 throughout, so the
    // stored expiry further down is far in the future.
    EXPECT_EQ(agent_sign_in(agent, session, testing::env_table(env), 0), EnvPairs{});
  }
  // Codex's file is copied into the private home.
  write_file(home / ".codex" / "auth.json", R"({"tokens":1})");
  // Codex needs no variable, as the copied file is its sign-in. The content isn't judged: a number
  // under "tokens" is copied as it stands.
  EXPECT_EQ(agent_sign_in(Agent::codex, session, testing::env_table(env), 0), EnvPairs{});
  EXPECT_EQ(testing::read_file(session / "home" / ".codex" / "auth.json"), R"({"tokens":1})");

  // Claude Code: a key in the environment wins over the stored sign-in.
  write_file(home / ".claude" / ".credentials.json",
             R"({"claudeAiOauth":{"accessToken":"abc","expiresAt":9999999999999}})");
  EXPECT_EQ(agent_sign_in(Agent::claude, session, testing::env_table(env), 0), (EnvPairs{{"CLAUDE_CODE_OAUTH_TOKEN", "abc"}}));
  // Set but empty still counts as present, so the stored "abc" is no longer handed over.
  env["CLAUDE_CODE_OAUTH_TOKEN"] = "";
  EXPECT_EQ(agent_sign_in(Agent::claude, session, testing::env_table(env), 0), EnvPairs{});

  // A private home whose .codex is a link: the copy is refused and nothing is written outside.
  std::filesystem::remove_all(session / "home" / ".codex");
  std::filesystem::create_directory_symlink(dir / "elsewhere", session / "home" / ".codex");
  // The link's target exists, so a write through it would succeed: the refusal must come from
  // noticing the link, not from a missing folder.
  std::filesystem::create_directories(dir / "elsewhere");
  // The user's auth.json from the earlier step is still there, so there is something to copy.
  auto refused = agent_sign_in(Agent::codex, session, testing::env_table(env), 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ".codex isn't a plain folder");
  // This is where the file would have landed if the copy had followed the link.
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere" / "auth.json"));
}

}  // namespace
}  // namespace vorn
