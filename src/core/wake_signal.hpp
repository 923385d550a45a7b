#pragma once
// A wake-up for one waiting task that keeps one pending wake-up when nobody waits, so a wake
// given while the task is busy makes its next wait return at once. Any thread may wake it.
//
// Its waits may be raced against others with `||`: a wait cancelled that way keeps a wake given
// meanwhile for the next wait. (A buffered Boost 1.81 channel cannot serve here: once a waiting
// receive is cancelled it refuses every later send.)
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <mutex>
#include <utility>

namespace vorn {

class WakeSignal {
 public:
  void notify();
  // Returns once woken.
  boost::asio::awaitable<void> wait();
  // Returns after `limit`, or earlier when woken; true when woken.
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit);

 private:
  boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point expiry);

  std::mutex lock_;
  bool pending_ = false;
  bool woken_ = false;
  // The waiter's timer, touched only under the lock.
  boost::asio::steady_timer* waiting_ = nullptr;
};

}  // namespace vorn
