#pragma once
// A wake-up for one waiting task that keeps one pending wake-up when nobody waits, so a wake
// given while the task is busy makes its next wait return at once.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

namespace vorn {

class WakeSignal {
 public:
  void notify();
  // Returns after `limit`, or earlier when woken; true when woken.
  boost::asio::awaitable<bool> wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex lock_;
  bool pending_ = false;
  bool woken_ = false;
  std::shared_ptr<boost::asio::steady_timer> waiting_;
};

}  // namespace vorn
