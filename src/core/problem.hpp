#pragma once
// The problem a status shows the person: a kind the interface keys on and the sentence it shows.
#include "core/json.hpp"

#include <optional>
#include <string>

namespace vorn {

struct Problem {
  std::string kind;
  std::string text;
  bool operator==(const Problem&) const = default;
};

// {"kind", "text"}, or null without a problem.
Json problem_json(const std::optional<Problem>& problem);

}  // namespace vorn
