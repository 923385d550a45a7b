// Children start on threads that outlive the workers asking for them. A start waits on the outside
// world (the child enters its working folder before it runs), so one whose folder hangs must hold
// up no other start. This program runs on its own: it moves into a mount namespace of its own
// before any thread starts.
#include "platform/child_process.hpp"
#include "platform/process_table.hpp"
#include "support/fixtures.hpp"
#include "support/hung_mount.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace vorn {
namespace {

TEST(ChildStarts, OneHungInItsFolderHoldsUpNoOther) {
  if (const std::string problem = testing::enter_private_mounts(); !problem.empty()) GTEST_SKIP() << problem;
  testing::TempDir dir;
  testing::HungMount mount(dir / "dead", testing::HungKind::dead);
  if (!mount.problem().empty()) GTEST_SKIP() << mount.problem();

  std::thread hung([&] { (void)spawn_child({.program = "/bin/true", .cwd = mount.path() / "below"}); });
  // Its child exists, stuck entering the folder, and so does the thread that started it.
  ASSERT_TRUE(testing::eventually([] {
    for (const auto& process : process_table())
      if (process.parent == ::getpid()) return true;
    return false;
  }));

  auto other = std::async(std::launch::async, [&] {
    auto child = spawn_child({.program = "/bin/true", .cwd = dir.path()});
    return child ? child->wait() : -1;
  });
  const bool answered = other.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  mount.end();  // the hung start fails now, and its thread ends
  hung.join();
  ASSERT_TRUE(answered) << "a start in a healthy folder waited on the hung one";
  const int status = other.get();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

}  // namespace
}  // namespace vorn
