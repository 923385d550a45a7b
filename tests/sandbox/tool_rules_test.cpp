/*
 * Runs check_tool_rule over a table of accepted and refused rules, covering bare names, names with
 * an argument in parentheses, surrounding blanks and length.
 */
#include "workspace/tool_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(ToolRules, TableOfRules) {
  // 5 characters of "Bash(", 194 of filler and the closing one make 200, the longest accepted; 195
  // of filler makes 201 and is refused. The padded case is 203 long yet passes, so length counts
  // after trimming.
  const std::string two_hundred = "Bash(" + std::string(194, 'x') + ")";
  ASSERT_EQ(two_hundred.size(), 200u);
  struct Case {
    std::string rule;
    bool valid;
  } cases[] = {
      {"WebFetch", true},
      {"Read", true},
      {"my_Tool_2", true},
      {"bash", true},
      {"Bash", false},
      {"  Read  ", true},
      {"", false},
      {"   ", false},
      {two_hundred, true},
      {"  " + two_hundred + "\t", true},
      {"Bash(" + std::string(195, 'x') + ")", false},
      {"Bash(git status)", true},
      {"Bash(   )", false},
      {"Bash()", false},
      {"Bash(ls *)", false},
      {"Bash(echo ())", true},
      {"Bash(ls))", false},
      {"Bash((ls)", false},
      {"Bash (ls)", false},
      {"Bash(ls", false},
      {"Read()", true},
      {"WebFetch(domain:*)", true},
      {"Bash(a,b)", false},
      {"Read,Write", false},
      {"Bash(ls\n)", false},
      {"Bash(ls\r)", false},
      {std::string("Bash(ls\0)", 9), false},
      {"Web-Fetch", false},
      {"Lecture\u00e9", false},
      {"(ls)", false},
      {"\u00a0Read\u2003", true},
  };
  // The brackets make leading and trailing blanks visible in a failure.
  for (const auto& c : cases) EXPECT_EQ(check_tool_rule(c.rule), c.valid) << "rule: [" << c.rule << "]";
}

}  // namespace
}  // namespace vorn
