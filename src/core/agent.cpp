/*
 * Maps agents to their names and back, with agent_name as the one table that agent_from_name
 * searches.
 */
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
  static constexpr std::string_view names[] = {"claude", "codex", "opencode"};
  auto index = read_unit_variant(value, names);
  if (!index) return std::unexpected(index.error());
  // The index becomes the enum value directly, so names must keep the order of Agent's
  // enumerators.
  return static_cast<Agent>(*index);
}

}  // namespace vorn
