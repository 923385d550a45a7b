/*
 * Builds the arguments, standard input and environment that start a turn of Claude Code, Codex or
 * OpenCode, and works out the agent's sign-in. agent_command picks the builder, which translates
 * one TurnSpec into that agent's own options. missing_sign_in tells whether the person must sign
 * in first and writes nothing, while agent_sign_in supplies the sign-in: an environment pair for
 * Claude Code, a file copied into the session's home for Codex. The only state kept between calls
 * is the answer opencode_accepts_standalone stores for each executable, guarded by a mutex.
 */
#include "workspace/command_line.hpp"

#include "core/os_error.hpp"
#include "workspace/session_home.hpp"
#include "workspace/tool_rules.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

namespace vorn {
namespace {

// An empty text counts as absent, so the builders never pass an option such as --model or --resume
// with an empty value.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The instructions trimmed, when anything is left.
std::optional<std::string> trimmed_instructions(const TurnSpec& turn) {
  if (!turn.instructions) return std::nullopt;
  std::string_view trimmed = trim_unicode_space(*turn.instructions);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The prompt text opened by the instructions, for an agent that takes them no other way.
std::string with_instructions(const std::string& instructions, const std::string& text) {
  return "<instructions>\n" + instructions + "\n</instructions>\n\n" + text;
}

// Codex and OpenCode get the rule at the end of the prompt; Claude Code gets it in its system
// prompt instead.
std::string with_answer_rule(const std::string& text) { return text + "\n\n(" + std::string(answer_rule) + ")"; }

AgentCommand claude_command(const TurnSpec& turn) {
  const bool build = turn.mode == Mode::build;
  AgentCommand command;
  command.args = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                  "--setting-sources", "user", "--permission-mode", build ? "acceptEdits" : "plan"};

  std::vector<std::string> tools = {"Read", "Glob", "Grep", "LS", "TodoWrite"};
  // Unrestricted Bash needs both build mode and allow_all; in plan mode allow_all adds nothing to
  // the list.
  if (build && turn.allow_all) tools.push_back("Bash");
  for (const auto& rule : turn.allow) {
    // A rule that fails the check is left out without an error. A rule already in the list, such
    // as a second "Read", is not added again.
    if (check_tool_rule(rule) && std::ranges::find(tools, rule) == tools.end()) tools.push_back(rule);
  }
  std::string joined;
  for (const auto& tool : tools) joined += (joined.empty() ? "" : ",") + tool;
  command.args.insert(command.args.end(), {"--allowedTools", joined});

  // The instructions come first and the answer rule after them, parted by a blank line. A build
  // turn without instructions has no pieces, and the option is then left out altogether.
  std::vector<std::string> system_pieces;
  if (auto instructions = trimmed_instructions(turn)) system_pieces.push_back(*instructions);
  if (!build) system_pieces.emplace_back(answer_rule);
  if (!system_pieces.empty()) {
    std::string text = system_pieces[0];
    for (std::size_t i = 1; i < system_pieces.size(); ++i) text += "\n\n" + system_pieces[i];
    command.args.insert(command.args.end(), {"--append-system-prompt", text});
  }
  // With this option Claude Code uses only the servers named by --mcp-config. None is passed here,
  // so the turn runs without any.
  if (!turn.use_mcp) command.args.emplace_back("--strict-mcp-config");
  if (auto model = present(turn.model)) command.args.insert(command.args.end(), {"--model", *model});
  if (auto resume = present(turn.resume)) command.args.insert(command.args.end(), {"--resume", *resume});
  command.stdin_text = turn.prompt;
  // When the turn asks for it, the instructions go into the prompt as well; the system-prompt
  // option above is passed either way.
  if (auto instructions = trimmed_instructions(turn); instructions && turn.instructions_in_prompt) {
    command.stdin_text = with_instructions(*instructions, turn.prompt);
  }
  return command;
}

AgentCommand codex_command(const TurnSpec& turn) {
  const bool build = turn.mode == Mode::build;
  AgentCommand command;
  // The approval policy "never" keeps Codex from stopping to ask in a run where nobody can answer;
  // the sandbox mode alone sets what it may do.
  command.args = {"exec", "--json", "--skip-git-repo-check", "--sandbox", build ? "workspace-write" : "read-only",
                  "-c", "approval_policy=\"never\""};
  // Codex's workspace-write sandbox blocks the network unless this setting is on, so a build that
  // downloads packages depends on it.
  if (build) command.args.insert(command.args.end(), {"-c", "sandbox_workspace_write.network_access=true"});
  if (auto model = present(turn.model)) command.args.insert(command.args.end(), {"--model", *model});
  const auto resume = present(turn.resume);
  // The resume subcommand must follow the options of exec. The "-" after it makes Codex read the
  // prompt from standard input.
  if (resume) command.args.insert(command.args.end(), {"resume", *resume});
  command.args.emplace_back("-");

  // In plan mode the preface comes before the prompt and the answer rule after it. The
  // instructions are then put in front of it all, but only when a conversation begins: a resumed
  // one isn't given them again.
  std::string text = build ? turn.prompt : std::string(plan_only_preface) + with_answer_rule(turn.prompt);
  if (auto instructions = trimmed_instructions(turn); instructions && !resume) {
    text = with_instructions(*instructions, text);
  }
  command.stdin_text = std::move(text);
  return command;
}

// The text between "Bash(" and the final ")" of an accepted rule, trimmed, when it can be an
// allowed command of OpenCode's.
std::optional<std::string> opencode_bash_command(const std::string& rule) {
  if (!check_tool_rule(rule) || !rule.starts_with("Bash(") || !rule.ends_with(')')) return std::nullopt;
  // Six characters are taken off: the five of "Bash(" and the closing parenthesis. "Bash(git
  // status)" has 16, so 10 remain from position 5: "git status".
  std::string_view inner = trim_unicode_space(std::string_view(rule).substr(5, rule.size() - 6));
  // OpenCode reads a star as a wildcard, so such a rule is not carried over, and the commands it
  // covers fall under the "*" entry.
  if (inner.empty() || inner.find('*') != std::string_view::npos) return std::nullopt;
  return std::string(inner);
}

Json opencode_config(const TurnSpec& turn) {
  const bool build = turn.mode == Mode::build;
  Json bash = Json::object();
  // This is the answer for every command without an entry of its own. The loop below can't replace
  // it, since a command containing a star was already refused.
  bash["*"] = build && turn.allow_all ? "allow" : "ask";
  for (const auto& rule : turn.allow) {
    if (auto command = opencode_bash_command(rule); command && !bash.contains(*command)) bash[*command] = "allow";
  }
  // An explicit WebFetch rule counts in both modes, whereas allow_all counts only in build mode.
  const bool webfetch = (build && turn.allow_all) || std::ranges::find(turn.allow, "WebFetch") != turn.allow.end();

  Json config = Json::object();
  config["$schema"] = "https://opencode.ai/config.json";
  config["permission"] = Json::object();
  config["permission"]["bash"] = std::move(bash);
  config["permission"]["edit"] = build ? "allow" : "deny";
  config["permission"]["external_directory"] = "deny";
  config["permission"]["webfetch"] = webfetch ? "allow" : "ask";
  // opencode_command names the file to its caller under the same condition. Change both together,
  // or the configuration may point to a file the command doesn't name.
  if (turn.instructions_file && trimmed_instructions(turn)) {
    config["instructions"] = Json::array({turn.instructions_file->string()});
  }
  // Vorn's model goes before an Ollama one, and either replaces turn.model. The model's name is
  // the provider's key, a slash and the model id, and must match what opencode_command passes as
  // --model.
  if (turn.vorn_model) {
    config["provider"] = {{"vorn", opencode_provider_config("Vorn", turn.vorn_model->base, "default", "Vorn")}};
    config["model"] = "vorn/default";
  } else if (turn.ollama) {
    config["provider"] = {{"ollama", opencode_provider_config("Ollama", turn.ollama->proxy.base, turn.ollama->model,
                                                              turn.ollama->model)}};
    config["model"] = "ollama/" + turn.ollama->model;
  }
  return config;
}

AgentCommand opencode_command(const TurnSpec& turn) {
  const bool build = turn.mode == Mode::build;
  AgentCommand command;
  command.args = {"run"};
  if (turn.opencode_standalone) command.args.emplace_back("--standalone");
  command.args.insert(command.args.end(), {"--format", "json", "--agent", build ? "build" : "plan"});
  if (auto resume = present(turn.resume)) command.args.insert(command.args.end(), {"--session", *resume});
  std::optional<std::string> model;
  if (turn.vorn_model) {
    model = "vorn/default";
  } else if (turn.ollama) {
    model = "ollama/" + turn.ollama->model;
  } else {
    model = present(turn.model);
  }
  if (model) command.args.insert(command.args.end(), {"--model", *model});
  // The "--" ends the options, so a prompt that begins with a dash is still taken as text. Unlike
  // the other two agents, OpenCode gets its prompt as an argument.
  command.args.insert(command.args.end(), {"--", build ? turn.prompt : with_answer_rule(turn.prompt)});
  if (turn.instructions_file && trimmed_instructions(turn)) command.named_files.push_back(*turn.instructions_file);
  // The whole configuration travels as one JSON text in the environment, so no configuration file
  // is written for the turn.
  command.env = {{"OPENCODE_DISABLE_PROJECT_CONFIG", "1"},
                 {"OPENCODE_CONFIG_CONTENT", dump_compact(opencode_config(turn))},
                 {"OPENCODE_DISABLE_AUTOUPDATE", "1"}};
  return command;
}

// The callers treat the last two differently: a missing file means that nobody signed in, while a
// failed read is reported with the system's own text.
enum class ReadOutcome { read, missing, failed };
struct FileRead {
  ReadOutcome outcome;
  std::string text;  // the bytes, or the failure's text
};

// A regular file's bytes; links are followed.
FileRead read_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  // A folder at this path, or a link that leads nowhere, counts as missing too.
  if (!std::filesystem::is_regular_file(path, error)) return {ReadOutcome::missing, {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {ReadOutcome::failed, os_error_text(errno)};
  std::stringstream bytes;
  // An empty file sets the failure flag on the string stream and not on `in`, so it comes back as
  // read, with an empty text.
  bytes << in.rdbuf();
  if (in.bad()) return {ReadOutcome::failed, os_error_text(errno)};
  return {ReadOutcome::read, bytes.str()};
}

// Spaces, line breaks, control characters and bytes above 0x7e all fail, as does an empty text.
// The sign-in token must pass this before it goes into an environment variable.
bool is_visible_ascii(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= 0x21 && c <= 0x7e; });
}

}  // namespace

AgentCommand agent_command(Agent agent, const TurnSpec& turn) {
  switch (agent) {
    case Agent::claude:
      return claude_command(turn);
    case Agent::codex:
      return codex_command(turn);
    case Agent::opencode:
      return opencode_command(turn);
  }
  return {};
}

Json opencode_provider_config(std::string_view name, std::string_view base, std::string_view model_id,
                              std::string_view model_name) {
  Json entry = Json::object();
  entry["name"] = name;
  entry["npm"] = "@ai-sdk/openai-compatible";
  // A placeholder: the local proxy ignores it and sends the real credential upstream.
  entry["options"] = {{"apiKey", "wisp-harbo"}, {"baseURL", base}};
  Json model = Json::object();
  model["name"] = model_name;
  model["limit"] = {{"context", 200000}, {"output", 16000}};
  entry["models"] = Json::object();
  // The id is the key OpenCode looks up after the slash of "provider/model", while model_name is
  // only the name shown. The limits above are the same for every model.
  entry["models"][std::string(model_id)] = std::move(model);
  return entry;
}

bool opencode_accepts_standalone(const std::filesystem::path& executable) {
  static std::mutex lock;
  static std::map<std::filesystem::path, std::shared_future<bool>> answers;
  std::shared_future<bool> answer;
  std::promise<bool> mine;
  bool asks = false;
  {
    // The first caller for a path adds its entry and takes on the asking; later ones find the
    // entry and share its future. The program is thus run at most once for each path.
    std::lock_guard hold(lock);
    auto [at, added] = answers.try_emplace(executable);
    if (added) {
      at->second = mine.get_future().share();
      asks = true;
    }
    answer = at->second;
  }
  if (asks) {
    // This runs after the mutex is released, so a slow program holds up only the callers that ask
    // about the same path, who wait in get() below.
    ChildCommand command{.program = executable.string(), .args = {"run", "--help"}};
    // The help goes to standard error in current releases.
    // Its answer is kept for the application's life: a busy machine must not make it "no".
    auto help = run_briefly(command, std::chrono::seconds(30), true);
    mine.set_value(help && help->find("--standalone") != std::string::npos);
  }
  return answer.get();
}

std::expected<EnvPairs, std::string> claude_sign_in_from_credentials(std::string_view text, std::uint64_t now) {
  const std::string unreadable = "Claude Code's sign-in couldn't be read";
  auto parsed = parse_json_strict(trim_unicode_space(utf8_lossy(text)));
  if (!parsed || !parsed->is_object()) return std::unexpected(unreadable);
  auto oauth = parsed->find("claudeAiOauth");
  if (oauth == parsed->end() || !oauth->is_object()) return std::unexpected(unreadable);
  auto token = oauth->find("accessToken");
  if (token == oauth->end() || !token->is_string() || !is_visible_ascii(token->get_ref<const std::string&>())) {
    return std::unexpected(unreadable);
  }
  // A missing expiry, or one that isn't an unsigned number, stays 0 and so counts as expired.
  std::uint64_t expires_ms = 0;
  if (auto expires = oauth->find("expiresAt"); expires != oauth->end()) {
    if (expires->is_number_unsigned()) {
      expires_ms = expires->get<std::uint64_t>();
    }
  }
  // The expiry is in milliseconds and `now` in seconds, and at least 300 seconds must be left.
  // With now at 1,000, an expiry of 1,300,000 is accepted, while 1,299,999 is cut to 1,299 and
  // refused.
  if (expires_ms / 1000 < now + 300) {
    return std::unexpected(
        "Claude Code's sign-in needs renewing: run `claude` once in a terminal, then try again.");
  }
  return EnvPairs{{"CLAUDE_CODE_OAUTH_TOKEN", token->get<std::string>()}};
}

namespace {

// The sign-in Codex keeps in its own home, copied into a turn's private home.
std::optional<std::filesystem::path> codex_auth_file(const EnvLookup& env) {
  auto home = env("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / ".codex" / "auth.json";
}

bool claude_key_in_environment(const EnvLookup& env) {
  return env("ANTHROPIC_API_KEY") || env("CLAUDE_CODE_OAUTH_TOKEN");
}

// On Linux Claude Code keeps its sign-in in a file of its configuration folder.
std::optional<std::filesystem::path> claude_credentials_file(const EnvLookup& env) {
  // A configured folder takes the place of the one in the home folder; an empty value counts as
  // not set.
  if (auto configured = env("CLAUDE_CONFIG_DIR"); configured && !configured->empty()) {
    return std::filesystem::path(*configured) / ".credentials.json";
  }
  if (auto home = env("HOME")) return std::filesystem::path(*home) / ".claude" / ".credentials.json";
  return std::nullopt;
}

// Whether Codex's auth file holds a key or the tokens of a ChatGPT sign-in.
bool codex_auth_usable(std::string_view text) {
  // Only the presence of a key or of some tokens is checked, not whether they still work. An empty
  // key falls through to the tokens, and an empty tokens object doesn't count.
  auto parsed = parse_json_strict(trim_unicode_space(utf8_lossy(text)));
  if (!parsed || !parsed->is_object()) return false;
  auto key = parsed->find("OPENAI_API_KEY");
  if (key != parsed->end() && key->is_string() && !key->get_ref<const std::string&>().empty()) return true;
  auto tokens = parsed->find("tokens");
  return tokens != parsed->end() && tokens->is_object() && !tokens->empty();
}

constexpr std::string_view claude_not_signed_in =
    "Claude Code isn't signed in on this computer: run `claude` in a terminal, sign in with /login, then come back.";
constexpr std::string_view codex_not_signed_in =
    "Codex isn't signed in on this computer: run `codex login` in a terminal, then come back.";

}  // namespace

std::expected<EnvPairs, std::string> agent_sign_in(Agent agent, const std::filesystem::path& session,
                                                   const EnvLookup& env, std::uint64_t now) {
  switch (agent) {
    case Agent::codex: {
      auto file = codex_auth_file(env);
      // Empty pairs mean success with nothing to add. Without a home folder or an auth file the
      // turn still starts; missing_sign_in is what reports that case to the person.
      if (!file) return EnvPairs{};
      FileRead auth = read_regular_file(*file);
      if (auth.outcome == ReadOutcome::failed) return std::unexpected(auth.text);
      if (auth.outcome == ReadOutcome::missing) return EnvPairs{};
      // Codex finds its sign-in through this copy in the session's home, which is why no
      // environment pair is returned.
      auto written = write_home_file(session, ".codex/auth.json", auth.text);
      if (!written) return std::unexpected(written.error());
      return EnvPairs{};
    }
    case Agent::claude: {
      // A key or token in the environment goes first, and the credentials file is then not even
      // read.
      if (claude_key_in_environment(env)) return EnvPairs{};
      auto file = claude_credentials_file(env);
      if (!file) return EnvPairs{};
      FileRead stored = read_regular_file(*file);
      if (stored.outcome == ReadOutcome::failed) return std::unexpected(stored.text);
      // Nothing stored: Claude Code is left to sign in by itself.
      if (stored.outcome == ReadOutcome::missing) return EnvPairs{};
      return claude_sign_in_from_credentials(stored.text, now);
    }
    case Agent::opencode:
      return EnvPairs{};
  }
  return EnvPairs{};
}

std::optional<std::string> missing_sign_in(Agent agent, const EnvLookup& env, std::uint64_t now) {
  switch (agent) {
    case Agent::codex: {
      // A key made only of spaces is treated as not set, and the auth file decides instead.
      if (auto key = env("CODEX_API_KEY"); key && !trim_unicode_space(*key).empty()) return std::nullopt;
      auto file = codex_auth_file(env);
      if (!file) return std::string(codex_not_signed_in);
      FileRead auth = read_regular_file(*file);
      if (auth.outcome == ReadOutcome::failed) return "Codex's sign-in couldn't be read: " + auth.text;
      if (auth.outcome == ReadOutcome::missing || !codex_auth_usable(auth.text)) return std::string(codex_not_signed_in);
      return std::nullopt;
    }
    case Agent::claude: {
      if (claude_key_in_environment(env)) return std::nullopt;
      auto file = claude_credentials_file(env);
      if (!file) return std::string(claude_not_signed_in);
      FileRead stored = read_regular_file(*file);
      if (stored.outcome == ReadOutcome::failed) return "Claude Code's sign-in couldn't be read: " + stored.text;
      if (stored.outcome == ReadOutcome::missing) return std::string(claude_not_signed_in);
      // This is the check agent_sign_in makes as well, so a token about to expire is reported
      // beforehand with the same sentence. The token itself is dropped here.
      if (auto pairs = claude_sign_in_from_credentials(stored.text, now); !pairs) return pairs.error();
      return std::nullopt;
    }
    // Nothing is checked for OpenCode, so a missing sign-in there is never reported from here.
    case Agent::opencode:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vorn
