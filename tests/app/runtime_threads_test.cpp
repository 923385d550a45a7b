#include "ground/runtime.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

namespace vorn {
namespace {

// The workers application_threads() gives on a thread held to the first `count` cores it may use.
unsigned workers_on(const std::vector<int>& cores, std::size_t count) {
  unsigned workers = 0;
  std::thread([&] {
    cpu_set_t held;
    CPU_ZERO(&held);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(cores[i], &held);
    if (::sched_setaffinity(0, sizeof held, &held) == 0) workers = application_threads().workers;
  }).join();
  return workers;
}

TEST(RuntimeThreads, AWorkerForEachCoreTheProcessMayRunOnFromTwoToEight) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
  // The machine's count of cores does not matter: only those the process may run on.
  for (std::size_t count = 1; count <= cores.size(); ++count) {
    const unsigned expected = count < 2 ? 2 : count > 8 ? 8 : static_cast<unsigned>(count);
    EXPECT_EQ(workers_on(cores, count), expected) << count << " cores";
  }
  EXPECT_EQ(application_threads().blocking, 8u);
}

}  // namespace
}  // namespace vorn
