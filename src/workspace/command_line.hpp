#pragma once
// What one agent turn's child process receives: its argument list, extra environment and
// standard-input text, plus each agent's sign-in material for the session's private home.
#include "core/agent.hpp"
#include "core/json.hpp"
#include "platform/child_process.hpp"
#include "workspace/vorn_model.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

enum class Mode { plan, build };

// The line an agent ends an answer with, and the sentence that asks for it.
inline constexpr std::string_view answer_rule =
    "If the person only asked a question and there is nothing to change, just answer it: don't write a plan, "
    "and end your reply with a line containing only [[answer]]. Never write [[answer]] in a reply that proposes "
    "changes. When you do propose a plan, the person approves it with a button under your reply: don't ask them "
    "to switch modes or to type anything.";
inline constexpr std::string_view plan_only_preface =
    "Plan only: don't change any files or run anything that changes them. Look at what you need, then reply "
    "with a short numbered plan for the following, and wait for approval (a plain question just gets its "
    "answer, as noted below).\n\n";

struct TurnSpec {
  std::string prompt;
  std::vector<std::string> allow;  // the user's tool rules as given
  std::optional<std::string> resume;
  std::optional<std::string> model;
  std::optional<ModelProxy> vorn_model;
  std::optional<OllamaRoute> ollama;
  std::optional<std::string> instructions;
  std::optional<std::filesystem::path> instructions_file;  // OpenCode only
  // Claude Code ignores its system-prompt option when it resumes a conversation started without
  // it (one started outside the application): the instructions then open the prompt instead.
  bool instructions_in_prompt = false;
  bool use_mcp = false;
  bool allow_all = false;
  Mode mode = Mode::build;
  // Whether the installed OpenCode still takes `run --standalone` (`opencode_accepts_standalone`).
  bool opencode_standalone = false;
};

struct AgentCommand {
  std::vector<std::string> args;
  EnvPairs env;
  std::optional<std::string> stdin_text;
  // Files the arguments or the configuration name, which the agent must be able to read.
  std::vector<std::filesystem::path> named_files;
};

AgentCommand agent_command(Agent agent, const TurnSpec& turn);

// One provider entry of OpenCode's configuration, under the key `provider`.
Json opencode_provider_config(std::string_view name, std::string_view base, std::string_view model_id,
                              std::string_view model_name);

// Whether `<opencode> run --help` lists --standalone; asked once per executable path and
// remembered for the process (callers for one path wait for the one run).
bool opencode_accepts_standalone(const std::filesystem::path& executable);

// Each agent's sign-in material: environment pairs for the child, or a sentence that stops
// the turn. Codex's auth file is copied into the session's private home.
std::expected<EnvPairs, std::string> agent_sign_in(Agent agent, const std::filesystem::path& session,
                                                   const EnvLookup& env, std::uint64_t now);

// What keeps a turn of the agent from starting for want of a sign-in, read where a turn reads it:
// nothing when it has one (OpenCode's engines bring their own model, so it always has).
std::optional<std::string> missing_sign_in(Agent agent, const EnvLookup& env, std::uint64_t now);

// Claude Code's stored sign-in (the JSON of its credentials file) as the child's
// CLAUDE_CODE_OAUTH_TOKEN pair, or a sentence.
std::expected<EnvPairs, std::string> claude_sign_in_from_credentials(std::string_view text, std::uint64_t now);

}  // namespace vorn
