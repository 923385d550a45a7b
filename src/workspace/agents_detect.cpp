#include "workspace/agents_detect.hpp"

#include "workspace/command_line.hpp"
#include "workspace/login_path.hpp"
#include "core/unix_time.hpp"
#include "core/utf8.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorn {
namespace {

constexpr std::array<const char*, 11> provider_key_variables = {
    "ANTHROPIC_API_KEY", "OPENAI_API_KEY",  "OPENROUTER_API_KEY", "GEMINI_API_KEY",
    "GOOGLE_GENERATIVE_AI_API_KEY", "GROQ_API_KEY", "DEEPSEEK_API_KEY", "XAI_API_KEY",
    "MISTRAL_API_KEY", "AZURE_OPENAI_API_KEY", "AWS_ACCESS_KEY_ID",
};

// A file parsed as strict JSON; nothing when it cannot be read or parsed.
std::optional<Json> read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json_strict(text.str());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool is_object_with_members(const Json* value) { return value && value->is_object() && !value->empty(); }

// XDG_* when set, else the home folder joined with the fallback, else nothing.
std::optional<std::filesystem::path> xdg_folder(const EnvLookup& env, const char* variable, const char* fallback) {
  if (auto value = env(variable)) return std::filesystem::path(*value);
  auto home = env("HOME");
  if (!home) home = env("USERPROFILE");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / fallback;
}

std::string first_line_trimmed(const std::string& output) {
  const std::string_view first = std::string_view(output).substr(0, output.find('\n'));
  return std::string(trim_unicode_space(first));
}

}  // namespace

std::string_view install_hint(Agent agent) {
  switch (agent) {
    case Agent::claude:
      return "Install Claude Code (https://www.anthropic.com/claude-code), run `claude` once in a terminal and "
             "sign in.";
    case Agent::codex:
      return "Install Codex (`npm i -g @openai/codex`), run `codex` once and sign in.";
    case Agent::opencode:
      return "Install OpenCode (https://opencode.ai) and set up a model provider with `opencode auth login`.";
  }
  return {};
}

bool opencode_has_own_provider(const EnvLookup& env) {
  for (const char* name : provider_key_variables) {
    if (auto value = env(name); value && !trim_unicode_space(*value).empty()) return true;
  }
  if (auto data = xdg_folder(env, "XDG_DATA_HOME", ".local/share")) {
    auto auth = read_json_file(*data / "opencode" / "auth.json");
    if (auth && is_object_with_members(&*auth)) return true;
  }
  if (auto config = xdg_folder(env, "XDG_CONFIG_HOME", ".config")) {
    for (const char* name : {"opencode.json", "opencode.jsonc", "config.json"}) {
      auto document = read_json_file(*config / "opencode" / name);
      if (!document || !document->is_object()) continue;
      for (const char* key : {"provider", "providers"}) {
        auto member = document->find(key);
        if (member != document->end() && is_object_with_members(&*member)) return true;
      }
    }
  }
  return false;
}

std::vector<AgentInfo> detect_agents(const std::string& search_path, const EnvLookup& env) {
  std::vector<AgentInfo> list;
  const std::uint64_t now = unix_now();
  for (Agent agent : {Agent::claude, Agent::codex, Agent::opencode}) {
    AgentInfo info{.agent = agent};
    if (auto executable = find_agent_executable(agent, search_path)) {
      info.path = executable->string();
      ChildCommand command{.program = *info.path, .args = {"--version"}};
      command.env = {{"PATH", search_path}};
      // A large agent takes seconds to load on a busy machine (OpenCode 7.7 s at load 32).
      if (auto output = run_briefly(command, std::chrono::seconds(30))) info.version = first_line_trimmed(*output);
    }
    if (agent == Agent::opencode) {
      info.own_provider = opencode_has_own_provider(env);
    } else {
      info.missing_sign_in = missing_sign_in(agent, env, now);
    }
    list.push_back(std::move(info));
  }
  return list;
}

Json agent_info_json(const AgentInfo& info) {
  Json record = Json::object();
  record["agent"] = agent_name(info.agent);
  record["found"] = info.path.has_value();
  record["path"] = info.path ? Json(*info.path) : Json(nullptr);
  record["version"] = info.version ? Json(*info.version) : Json(nullptr);
  record["install_hint"] = install_hint(info.agent);
  if (info.agent != Agent::opencode) {
    record["missing_sign_in"] = info.missing_sign_in ? Json(*info.missing_sign_in) : Json(nullptr);
  }
  if (info.own_provider) record["own_provider"] = *info.own_provider;
  return record;
}

Json agents_detect() {
  Json list = Json::array();
  for (const auto& info : detect_agents(login_path(), process_environment())) list.push_back(agent_info_json(info));
  return list;
}

}  // namespace vorn
