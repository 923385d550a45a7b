#pragma once
// A link clock that moves only when the test advances it. Each wait is recorded with its length,
// so a test can wait until the link sleeps for a given time and then let that time pass.
#include "link/link_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>

namespace vorn::testing {

class ManualClock final : public LinkClock {
 public:
  using duration = std::chrono::steady_clock::duration;

  time_point now() const override {
    std::lock_guard hold(lock_);
    return now_;
  }

  boost::asio::awaitable<void> wait_until(time_point when) override {
    namespace asio = boost::asio;
    // The wake lives on the sleeper's own runtime, so a sleep pending when that runtime goes is
    // destroyed with it.
    auto sleeper = std::make_shared<Sleeper>(co_await asio::this_coro::executor);
    sleeper->until = when;
    {
      std::lock_guard hold(lock_);
      if (now_ >= when) co_return;
      sleeper->length = when - now_;
      sleepers_.push_back(sleeper);
      changed_.notify_all();
    }
    co_await sleeper->wake.async_receive(asio::as_tuple(asio::use_awaitable));
    std::lock_guard hold(lock_);
    sleepers_.remove(sleeper);
  }

  void advance(duration by) {
    std::lock_guard hold(lock_);
    now_ += by;
    for (auto& sleeper : sleepers_)
      if (sleeper->until <= now_) sleeper->wake.try_send(boost::system::error_code{});
  }

  // Waits (a safety limit of 20 s) until something sleeps for exactly `length` from its start.
  bool wait_sleeping(duration length) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] {
      return std::any_of(sleepers_.begin(), sleepers_.end(), [&](const auto& s) { return s->length == length; });
    });
  }

 private:
  struct Sleeper {
    explicit Sleeper(const boost::asio::any_io_executor& executor) : wake(executor, 1) {}
    time_point until;
    duration length{};
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  };

  mutable std::mutex lock_;
  std::condition_variable changed_;
  time_point now_{std::chrono::hours(1)};
  std::list<std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace vorn::testing
