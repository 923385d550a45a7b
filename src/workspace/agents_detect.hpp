#pragma once
// Which of the three agents are installed: executable, version, install hint, for Claude Code and
// Codex whether a turn would find their sign-in and, for OpenCode, whether it has a model provider
// of its own.
#include "core/agent.hpp"
#include "core/json.hpp"
#include "platform/child_process.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct AgentInfo {
  Agent agent = Agent::claude;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::optional<bool> own_provider;  // OpenCode only
  // Claude Code and Codex: what keeps a turn from starting for want of a sign-in, nothing when
  // one is there.
  std::optional<std::string> missing_sign_in;
};

std::string_view install_hint(Agent agent);

// The blocking work: claude, codex, opencode in that order, each `--version` run at most 8 s.
std::vector<AgentInfo> detect_agents(const std::string& search_path, const EnvLookup& env);
bool opencode_has_own_provider(const EnvLookup& env);

// {agent, found, path, version, install_hint[, missing_sign_in][, own_provider]}
Json agent_info_json(const AgentInfo& info);

// The body of `agents_detect` (run on the blocking pool): the three records as a JSON array.
Json agents_detect();

}  // namespace vorn
