// A wake given from another thread ends the wait it was meant for, whenever it comes: before the
// waiter starts waiting, while it starts, or once it waits, on a pool of threads.
#include "core/wake_signal.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(WakeSignal, AWakeFromAnotherThreadIsNeverLostOnAPool) {
  boost::asio::thread_pool pool(8);
  // Each round wakes a fresh signal just after its waiter is sent to the pool, so over the rounds
  // the wake lands before, during and after the waiter's start. A lost wake shows as a wait that
  // runs to its long limit instead of ending at once.
  constexpr int rounds = 20000;
  constexpr int at_once = 16;
  int lost = 0;
  for (int done = 0; done < rounds; done += at_once) {
    std::vector<std::unique_ptr<WakeSignal>> signals;
    std::vector<std::future<bool>> woken;
    for (int i = 0; i < at_once; ++i) {
      auto& signal = *signals.emplace_back(std::make_unique<WakeSignal>());
      woken.push_back(boost::asio::co_spawn(pool, signal.wait_for(30s), boost::asio::use_future));
      signal.notify();
    }
    for (auto& each : woken) {
      if (each.wait_for(20s) != std::future_status::ready) ++lost;
      EXPECT_TRUE(each.get());
    }
  }
  EXPECT_EQ(lost, 0);
  pool.join();
}

}  // namespace
}  // namespace vorn
