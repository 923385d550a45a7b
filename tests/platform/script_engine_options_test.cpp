// The web process's engine options are set in this process's environment, which the web process
// inherits, and never reach a program started for the person; a value the person gave stands and
// is passed on as theirs. Each case runs in a process of its own: the options are set once per process.
#include "platform/child_process.hpp"
#include "platform/script_engine_options.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace vorn {
namespace {

constexpr const char* threshold = "JSC_thresholdForJITAfterWarmUp";

struct Case {
  const char* name;
  std::optional<std::string> persons_value;  // set before the window starts
  std::string own_value;                       // what the web process inherits
  std::optional<std::string> childs_value;     // what a program started for the person sees
};

std::optional<std::string> value_seen_by_a_child() {
  auto ran = run_captured(ChildCommand{.program = "/usr/bin/env"}, std::chrono::seconds(60));
  if (!ran) return "not started: " + ran.error();
  const std::string mark = std::string("\n") + threshold + "=";
  const std::string out = "\n" + ran->out;
  const auto at = out.find(mark);
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + mark.size();
  return out.substr(from, out.find('\n', from) - from);
}

// Exits 0 when the process and its child see what the case says, else says what differed.
[[noreturn]] void run_case(const Case& c) {
  if (c.persons_value) setenv(threshold, c.persons_value->c_str(), 1);
  else unsetenv(threshold);
  set_script_engine_options();
  set_script_engine_options();  // a second start of the shell changes nothing
  const char* own = std::getenv(threshold);
  const auto child = value_seen_by_a_child();
  if (!own || own != c.own_value) {
    std::fprintf(stderr, "own value %s\n", own ? own : "(none)");
    std::_Exit(1);
  }
  if (child != c.childs_value) {
    std::fprintf(stderr, "the child's value %s\n", child ? child->c_str() : "(none)");
    std::_Exit(2);
  }
  std::_Exit(0);
}

TEST(ScriptEngineOptions, ReachTheWebProcessAndNoProgramOfThePerson) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case cases[] = {
      {"not given", std::nullopt, "50000", std::nullopt},
      {"the person's own", "7", "7", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(run_case(c), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace vorn
