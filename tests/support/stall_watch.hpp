#pragma once
// Ticks of a timer on the runtime's shared io_context and of jobs on its blocking pool, every
// 10 ms: how late each came. A stall shows as a tick a second or more late, or one that never
// comes. A tick's lateness also grows with how crowded the machine is, so the watch also looks
// for the wait itself: every 10 ms it reads what each of the runtime's shared threads is doing
// (its state and system call, as the kernel shows them), and a shared thread asleep in a call that
// waits on the outside world (a file, a lock, a child, a sleep) is a wait however fast the machine.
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
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace vorn::testing {

namespace stall_watch {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The threads that `count` jobs posted to `executor` run on, each job holding its thread until
// every one has a thread: so each of the executor's `count` threads is named, not just the first
// free one `count` times.
template <typename Executor>
std::vector<pid_t> threads_of(Executor executor, unsigned count) {
  struct Gathering {
    std::mutex lock;
    std::condition_variable all_came;
    std::set<pid_t> threads;
    unsigned came = 0;
  };
  auto gathering = std::make_shared<Gathering>();
  for (unsigned i = 0; i < count; ++i)
    asio::post(executor, [gathering, count] {
      std::unique_lock hold(gathering->lock);
      gathering->threads.insert(::gettid());
      ++gathering->came;
      gathering->all_came.notify_all();
      gathering->all_came.wait_for(hold, 30s, [&] { return gathering->came >= count; });
    });
  std::unique_lock hold(gathering->lock);
  gathering->all_came.wait_for(hold, 60s, [&] { return gathering->came >= count; });
  return {gathering->threads.begin(), gathering->threads.end()};
}

// Whether system call `number` waits on the outside world when it sleeps: files (a mount may
// never answer), locks another process holds, children, sleeps. An idle runtime thread sleeps in
// none of them (its workers wait in epoll or a futex).
inline bool waits_outside(long number) {
  static const std::set<long> calls = {
      SYS_read, SYS_pread64, SYS_readv, SYS_openat, SYS_newfstatat, SYS_fstat, SYS_statx, SYS_statfs, SYS_fstatfs,
      SYS_getdents64, SYS_faccessat, SYS_readlinkat, SYS_flock, SYS_fcntl, SYS_nanosleep, SYS_clock_nanosleep,
      SYS_wait4, SYS_waitid,
#ifdef SYS_open
      SYS_open, SYS_stat, SYS_lstat, SYS_access, SYS_readlink,
#endif
  };
  return calls.contains(number);
}

class StallWatch {
 public:
  explicit StallWatch(Runtime& runtime) : runtime_(runtime) {
    const RuntimeThreads counts = application_threads();
    for (pid_t thread : threads_of(runtime.executor(), counts.workers)) shared_[thread] = "a worker of the shared io_context";
    for (pid_t thread : threads_of(runtime.blocking().get_executor(), counts.blocking))
      shared_[thread] = "a thread of the blocking pool";
    for (const auto& connection : runtime.connection_executors())
      for (pid_t thread : threads_of(connection, 1)) shared_[thread] = "a connection thread";
    looker_ = std::thread([this] {
      while (!stop_) {
        look_at_shared_threads();
        std::this_thread::sleep_for(10ms);
      }
    });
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
    if (looker_.joinable()) looker_.join();
    // Every job posted must have run: one stuck behind hung work never would.
    testing::eventually([&] { return ran_ == posted_ && beat_ended_; }, 5s);
  }
  struct Lateness {
    std::size_t ticks = 0;
    std::size_t over_100ms = 0;
    Clock::duration worst{};
  };
  Lateness io() const { return copy(io_late_); }
  Lateness pool() const { return copy(pool_late_); }
  std::size_t unran() const { return posted_ - ran_; }
  // The runtime's shared threads it found; how many times one was seen asleep in a call that
  // waits on the outside world, and the first few: which thread, in which call.
  std::size_t shared_threads() const { return shared_.size(); }
  std::size_t waits_seen() const {
    std::lock_guard hold(lock_);
    return waits_seen_;
  }
  std::vector<std::string> waits() const {
    std::lock_guard hold(lock_);
    return waits_;
  }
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
  // A thread's state letter (R running, S or D asleep) and its system call's number, or nothing
  // while it runs in user space or is gone.
  static std::optional<std::pair<char, long>> doing(pid_t thread) {
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    std::ifstream stat_file(task + "/stat"), call_file(task + "/syscall");
    std::string stat, call;
    if (!std::getline(stat_file, stat) || !(call_file >> call)) return std::nullopt;
    const auto name_end = stat.rfind(") ");
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) return std::nullopt;
    if (call.empty() || !std::isdigit(static_cast<unsigned char>(call[0]))) return std::nullopt;
    return std::pair{stat[name_end + 2], std::stol(call)};
  }
  void look_at_shared_threads() {
    for (const auto& [thread, kind] : shared_) {
      const auto now = doing(thread);
      if (!now || (now->first != 'S' && now->first != 'D') || !waits_outside(now->second)) continue;
      std::lock_guard hold(lock_);
      ++waits_seen_;
      if (waits_.size() < 20) waits_.push_back(kind + " asleep in system call " + std::to_string(now->second));
    }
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
  std::map<pid_t, std::string> shared_;
  std::vector<std::string> waits_;
  std::size_t waits_seen_ = 0;
  std::thread poster_, looker_;
};

inline void expect_no_stall(const StallWatch::Lateness& lateness, const char* where) {
  SCOPED_TRACE(where);
  ASSERT_GT(lateness.ticks, 0u);
  // The shortest wait the world could hold a thread for is a second; only a stall is that late.
  EXPECT_LT(lateness.worst, 900ms) << "a tick came " << std::chrono::duration_cast<std::chrono::milliseconds>(lateness.worst).count()
                                   << " ms late";
  // A busy machine makes a tick late now and then; a stall makes run after run of them.
  EXPECT_LE(lateness.over_100ms * 20, lateness.ticks) << lateness.over_100ms << " of " << lateness.ticks << " ticks over 100 ms late";
}

// No shared thread of the runtime was ever seen waiting on the outside world.
inline void expect_no_shared_thread_waits(const StallWatch& watch) {
  const RuntimeThreads counts = application_threads();
  EXPECT_GE(watch.shared_threads(), counts.workers + counts.blocking) << "the watch did not find every shared thread";
  const auto waits = watch.waits();
  EXPECT_TRUE(waits.empty()) << watch.waits_seen() << " looks found a shared thread waiting, the first: " << waits.front();
}

}  // namespace stall_watch

using stall_watch::StallWatch;
using stall_watch::expect_no_stall;
using stall_watch::expect_no_shared_thread_waits;

}  // namespace vorn::testing
