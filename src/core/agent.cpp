#include "core/agent.hpp"

namespace vorn {

std::string_view agent_name(Agent agent) {
  switch (agent) {
    case Agent::claude: return "claude";
    case Agent::codex: return "codex";
    case Agent::opencode: return "opencode";
  }
  return "claude";
}

std::optional<Agent> agent_from_name(std::string_view name) {
  for (Agent agent : {Agent::claude, Agent::codex, Agent::opencode})
    if (agent_name(agent) == name) return agent;
  return std::nullopt;
}

std::expected<Agent, std::string> deserialize_agent(const Json& value) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();
  } else {
    return std::unexpected("invalid type: expected one of `claude`, `codex`, `opencode`");
  }
  if (auto agent = agent_from_name(name)) return *agent;
  return std::unexpected("unknown variant `" + name + "`, expected one of `claude`, `codex`, `opencode`");
}

}  // namespace vorn
