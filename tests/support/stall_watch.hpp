#pragma once
// Whether the application's shared threads keep running while something waits on the outside
// world: a timer on the runtime's io_context and jobs posted to its blocking pool, every 10 ms.
#include "ground/runtime.hpp"
#include "support/fixtures.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace vorn::testing {

namespace stall_watch {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Ticks of a timer on the shared io_context and of jobs on the blocking pool, every 10 ms: how
// late each came. A stall shows as a tick a second or more late, or one that never comes.
class StallWatch {
 public:
  explicit StallWatch(Runtime& runtime) : runtime_(runtime) {
    asio::co_spawn(runtime.executor(), beat(), asio::detached);
    poster_ = std::thread([this] {
      while (!stop_) {
        const auto posted = Clock::now();
        ++posted_;
        asio::post(runtime_.blocking(), [this, posted] { note(pool_late_, Clock::now() - posted); ++ran_; });
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~StallWatch() { stop(); }
  void stop() {
    stop_ = true;
    if (poster_.joinable()) poster_.join();
    // Every job posted must have run: one stuck behind hung work never would.
    eventually([&] { return ran_ == posted_ && beat_ended_; }, 5s);
  }
  struct Lateness {
    std::size_t ticks = 0;
    std::size_t over_100ms = 0;
    Clock::duration worst{};
  };
  Lateness io() const { return copy(io_late_); }
  Lateness pool() const { return copy(pool_late_); }
  std::size_t unran() const { return posted_ - ran_; }
  bool beat_ended() const { return beat_ended_; }

 private:
  asio::awaitable<void> beat() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto last = Clock::now();
    while (!stop_) {
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::use_awaitable);
      const auto now = Clock::now();
      note(io_late_, now - last - 10ms);
      last = now;
    }
    beat_ended_ = true;
  }
  void note(Lateness& lateness, Clock::duration late) {
    std::lock_guard hold(lock_);
    ++lateness.ticks;
    if (late > 100ms) ++lateness.over_100ms;
    lateness.worst = std::max(lateness.worst, late);
  }
  Lateness copy(const Lateness& lateness) const {
    std::lock_guard hold(lock_);
    return lateness;
  }

  Runtime& runtime_;
  mutable std::mutex lock_;
  Lateness io_late_, pool_late_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> beat_ended_{false};
  std::atomic<std::size_t> posted_{0}, ran_{0};
  std::thread poster_;
};

void expect_no_stall(const StallWatch::Lateness& lateness, const char* where) {
  SCOPED_TRACE(where);
  ASSERT_GT(lateness.ticks, 0u);
  // The shortest wait the world could hold a thread for is a second; only a stall is that late.
  EXPECT_LT(lateness.worst, 900ms) << "a tick came " << std::chrono::duration_cast<std::chrono::milliseconds>(lateness.worst).count()
                                   << " ms late";
  // A busy machine makes a tick late now and then; a stall makes run after run of them.
  EXPECT_LE(lateness.over_100ms * 20, lateness.ticks) << lateness.over_100ms << " of " << lateness.ticks << " ticks over 100 ms late";
}

}  // namespace stall_watch

using stall_watch::expect_no_stall;
using stall_watch::StallWatch;

}  // namespace vorn::testing
