#pragma once
#include "core/json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The local coding tool; its JSON names are "claude", "codex" and "opencode".
enum class Agent { claude, codex, opencode };

std::string_view agent_name(Agent agent);
std::optional<Agent> agent_from_name(std::string_view name);

// A name as text, or an object with exactly one entry whose key is a name and whose value is null.
std::expected<Agent, std::string> deserialize_agent(const Json& value);

}  // namespace vorn
