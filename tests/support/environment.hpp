#pragma once
// A made-up environment for code that reads its variables through an `EnvLookup`.
#include "platform/child_process.hpp"

#include <map>
#include <optional>
#include <string>

namespace vorn::testing {

inline EnvLookup env_table(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto at = values.find(name);
    if (at == values.end()) return std::nullopt;
    return at->second;
  };
}

}  // namespace vorn::testing
