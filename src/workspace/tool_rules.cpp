/*
 * Decides whether a tool rule is a bare name or a name with a parenthesised part, holding Bash to
 * stricter terms than other tools.
 */
#include "workspace/tool_rules.hpp"

#include "core/utf8.hpp"

#include <algorithm>

namespace vorn {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool check_tool_rule(std::string_view rule) {
  const std::string_view text = trim_unicode_space(rule);
  if (text.empty() || text.size() > 200) return false;
  // The length is given because the set ends in a NUL, where a plain literal would stop short.
  if (text.find_first_of(std::string_view("\n\r,\0", 4)) != std::string_view::npos) return false;

  const std::size_t open = text.find('(');
  const std::string_view name = text.substr(0, open);
  if (name.empty() || !std::ranges::all_of(name, is_name_char)) return false;
  if (open == std::string_view::npos) return name != "Bash";

  if (text.back() != ')') return false;
  if (name != "Bash") return true;
  // `open` is at most size-2 here: the name is non-empty and the text ends with ")".
  const std::string_view pattern = trim_unicode_space(text.substr(open + 1, text.size() - open - 2));
  // In "Bash(echo (a)" the pattern is "echo (a", one opening against no closing, so the rule is
  // refused.
  return !pattern.empty() && pattern.find('*') == std::string_view::npos &&
         std::ranges::count(pattern, '(') == std::ranges::count(pattern, ')');
}

}  // namespace vorn
