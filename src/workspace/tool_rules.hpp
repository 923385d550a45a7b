#pragma once
// The one validity test for a user's tool rule ("WebFetch", "Bash(git status)", ...), applied
// when a turn starts and again when an agent's command line is built.
#include <string_view>

namespace vorn {

bool check_tool_rule(std::string_view rule);

}  // namespace vorn
