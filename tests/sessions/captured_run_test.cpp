// A short command (a version or help probe) is bounded by its signs of life, not by the clock: a
// program that loads for seconds on a busy machine is waited for, one that sleeps is not.
#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(CapturedRuns, ASlowChildIsWaitedForAndAStillOneIsNot) {
  struct Case {
    const char* name;
    const char* script;
    bool waited_for;
  };
  const Case cases[] = {
      // Three seconds of work on the processor before any output: three stalls' worth of clock
      // time at the least, and far more on a busy machine.
      {"working", "import time\nt = time.process_time()\nwhile time.process_time() - t < 3: pass\nprint('done')",
       true},
      {"sleeping", "import time\ntime.sleep(60)\nprint('done')", false},
  };
  for (const auto& c : cases) {
    auto run = run_captured({.program = "/usr/bin/python3", .args = {"-c", c.script}}, 1s);
    ASSERT_TRUE(run) << c.name << ": " << run.error();
    EXPECT_EQ(run->timed_out, !c.waited_for) << c.name;
    if (c.waited_for) {
      EXPECT_TRUE(WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0) << c.name;
      EXPECT_EQ(run->out, "done\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace vorn
