#pragma once
// Work that waits on the outside world: a person's folder (a mount can hang in open, stat, readdir
// or read), a lock another process may hold, anything another process or machine controls. The
// work runs on a thread of its own and its caller waits for it only within a bound. Each place (a
// mount, an origin) runs at most `cap` works at once, works that its callers gave up on included:
// more wait their turn without a thread, and a place whose every running work was given up takes
// no more, so a hung mount fills its own count and nobody else's. Threads are kept for the next
// work once one ends. Nothing here takes a thread of the shared runtime or its pool.
#include "core/wake_signal.hpp"

#include <boost/asio/awaitable.hpp>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <system_error>
#include <type_traits>
#include <utility>

namespace vorn {

using OutsideDeadline = std::chrono::steady_clock::time_point;

enum class OutsideStop : std::uint8_t {
  place_full,  // its place runs as many given-up works as it may: not started
  late,        // not done within its bound: left behind
  unfinished,  // began what cannot be taken back (`OutsideTask::commit`) and did not end by the bound's most
};

// A bound that tells dead from slow: the caller waits while the work shows signs of life (its
// thread is woken by each system call that returns, such as a read giving bytes), gives up once
// it showed none for `stall`, and waits `most` at the very most. A work waiting for its turn at a
// busy place is not judged until it runs.
struct OutsideBound {
  std::chrono::steady_clock::duration stall;
  std::chrono::steady_clock::duration most;
};

struct OutsideShared;

// The works of each place: how many run, how many of those were given up, and who waits for a
// turn. Copies share one count, which outlives them all: a work left behind may end after its
// owner is gone.
class OutsidePlaces {
 public:
  explicit OutsidePlaces(std::size_t cap);
  // Running works of `place` whose callers gave up on them.
  std::size_t left_behind(const std::string& place) const;
  // Running works of `place`, given up or not.
  std::size_t in_flight(const std::string& place) const;
  // Works of `place` waiting for a turn.
  std::size_t waiting(const std::string& place) const;
  // Whether a work for `place` would be taken (now or after its turn).
  bool has_room(const std::string& place) const;
  // Works each place runs at once.
  std::size_t cap() const { return counts_->cap; }

  struct Place {
    std::size_t running = 0;
    std::size_t left = 0;
    std::deque<std::shared_ptr<OutsideShared>> waiting;
  };
  struct Counts {
    std::mutex lock;
    std::map<std::string, Place> places;
    std::size_t cap = 0;
  };

 private:
  friend struct OutsideShared;
  std::shared_ptr<Counts> counts_;
};

// What a work and its callers share, apart from the value. Two locks: `lock` for what the callers
// see, the places' lock for the turn; the first may be held while taking the second, never the
// other way round.
struct OutsideShared : std::enable_shared_from_this<OutsideShared> {
  enum class Turn : std::uint8_t { waiting, running, done, dropped };

  OutsideShared(const OutsidePlaces& places, std::string place) : counts(places.counts_), place(std::move(place)) {}
  virtual ~OutsideShared() = default;
  // Runs the job and keeps its value (under `lock`); set by OutsideWork.
  virtual void run_job() = 0;

  // Takes a turn at the place: false when the place is full. Runs at once or when a turn comes.
  bool submit();
  // The caller gives up: a work still waiting for its turn is dropped, a running one counts as
  // left behind until it ends.
  void give_up();
  bool move_to(const std::string& next);
  // Whether the work's thread showed a sign of life since the last look (callers under `lock`).
  bool stirred();
  // A count that grows with each sign of life of the work's thread; 0 while it has none (callers
  // under `lock`).
  std::uint64_t life() const;
  // Wakes every caller waiting for the end (under `lock`).
  void tell_ended();

  std::shared_ptr<OutsidePlaces::Counts> counts;
  // Under counts->lock.
  std::string place;
  Turn turn = Turn::waiting;
  bool counted_left = false;

  // Under `lock`.
  std::mutex lock;
  std::condition_variable ended_now;
  // The coroutines waiting for the end, each on a wake-up of its own: a shared work has several
  // callers, and one wake-up wakes one waiter only.
  std::vector<WakeSignal*> end_waiters;
  bool ended = false;
  bool refused = false;
  bool given_up = false;
  bool committed = false;  // past the point where its caller could still be told it did nothing
  bool shared = false;  // several callers wait for the value: each gets a copy
  pid_t thread = 0;     // while running
  std::uint64_t last_life = 0;

 private:
  friend struct OutsideRunner;
  void run_here();
  // The work ended: its turn goes to the next one waiting at its place, returned to run next on
  // this thread.
  std::shared_ptr<OutsideShared> finish_turn();
};

// The work's side: whether its caller left, and where it waits now.
class OutsideTask {
 public:
  explicit OutsideTask(std::shared_ptr<OutsideShared> shared) : shared_(std::move(shared)) {}
  // The caller no longer waits: stop at the next chance.
  bool given_up() const;
  // Asked right before a step that cannot be taken back, such as a write: false when the caller
  // already gave up (then do nothing). Once it said true, a caller waiting within a bound waits
  // for the work's end however slow it is, up to the bound's most: its answer is what happened.
  bool commit() const;
  // The work goes on to wait on another place (a walk reaching another mount). False, and the
  // place is unchanged, when that place already runs as many works as it may: leave it alone.
  bool move_to(const std::string& place) const { return shared_->move_to(place); }

 private:
  std::shared_ptr<OutsideShared> shared_;
};

template <class T>
class OutsideWork {
 public:
  // Starts `job` now, or when its place has a turn free; refused at once when the place is full
  // or no thread can be had (then the waits answer place_full).
  OutsideWork(OutsidePlaces places, std::string place, std::function<T(const OutsideTask&)> job)
      : state_(std::make_shared<State>(places, std::move(place), std::move(job))) {
    if (!state_->submit()) {
      std::lock_guard hold(state_->lock);
      state_->refused = true;
    }
  }

  // The work's side as its job sees it, for another work that does this one's step on its behalf
  // (its commit, asked right before that step).
  OutsideTask task() const { return OutsideTask(state_); }
  // Another handle on the same work, for a second caller: each gets a copy of the value.
  OutsideWork share() const {
    std::lock_guard hold(state_->lock);
    state_->shared = true;
    return *this;
  }
  bool ended() const {
    std::lock_guard hold(state_->lock);
    return state_->ended || state_->refused;
  }
  // For a caller that looks at the work between its waits: changes whenever it shows life.
  std::uint64_t life() const {
    std::lock_guard hold(state_->lock);
    return state_->life();
  }

  // On a thread that may block (itself a worker of this kind). Nothing in the value when the job
  // ended abnormally.
  std::expected<std::optional<T>, OutsideStop> wait_until(OutsideDeadline deadline) {
    {
      std::unique_lock hold(state_->lock);
      state_->ended_now.wait_until(hold, deadline, [&] { return state_->ended || state_->refused; });
    }
    return take();
  }
  std::expected<std::optional<T>, OutsideStop> wait_within(OutsideBound bound) {
    Watch watch(bound);
    {
      std::unique_lock hold(state_->lock);
      while (!state_->ended && !state_->refused) {
        auto next = watch.next_look(*state_);
        if (!next) break;
        state_->ended_now.wait_until(hold, *next);
      }
    }
    return take();
  }

  // On a coroutine: waits on a timer, never on a thread.
  boost::asio::awaitable<std::expected<std::optional<T>, OutsideStop>> wait(OutsideDeadline deadline) {
    EndWait end(*state_);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard hold(state_->lock);
        if (state_->ended || state_->refused) break;
      }
      co_await end.signal.wait_for(deadline - std::chrono::steady_clock::now());
    }
    co_return take();
  }
  boost::asio::awaitable<std::expected<std::optional<T>, OutsideStop>> wait(OutsideBound bound) {
    Watch watch(bound);
    EndWait end(*state_);
    while (true) {
      std::optional<OutsideDeadline> next;
      {
        std::lock_guard hold(state_->lock);
        if (state_->ended || state_->refused) break;
        next = watch.next_look(*state_);
      }
      if (!next) break;
      co_await end.signal.wait_for(*next - std::chrono::steady_clock::now());
    }
    co_return take();
  }

 private:
  struct State : OutsideShared {
    State(const OutsidePlaces& places, std::string place, std::function<T(const OutsideTask&)> job)
        : OutsideShared(places, std::move(place)), job(std::move(job)) {}
    void run_job() override {
      std::optional<T> got;
      try {
        got.emplace(job(OutsideTask(shared_from_this())));
      } catch (...) {  // a job that ended abnormally gives nothing; its caller says failed
      }
      job = nullptr;  // what it holds goes with it, not with the last handle
      std::lock_guard hold(lock);
      value = std::move(got);
    }
    std::function<T(const OutsideTask&)> job;
    std::optional<T> value;
  };

  // One coroutine's wait for the end, listed from before its first look at `ended` until it is
  // over (a wait abandoned midway included), so no end falls between a look and a wait.
  struct EndWait {
    explicit EndWait(OutsideShared& work) : work(work) {
      std::lock_guard hold(work.lock);
      work.end_waiters.push_back(&signal);
    }
    ~EndWait() {
      std::lock_guard hold(work.lock);
      std::erase(work.end_waiters, &signal);
    }
    EndWait(const EndWait&) = delete;
    EndWait& operator=(const EndWait&) = delete;
    OutsideShared& work;
    WakeSignal signal;
  };

  // When to look at the work next under a bound, or nothing once the caller should give up.
  class Watch {
   public:
    explicit Watch(OutsideBound bound)
        : bound_(bound), most_at_(std::chrono::steady_clock::now() + bound.most), alive_at_(std::chrono::steady_clock::now()) {}
    // Under the state's lock.
    std::optional<OutsideDeadline> next_look(OutsideShared& state) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= most_at_) return std::nullopt;
      if (state.committed) return most_at_;
      // A work still waiting for its turn is not judged; its stall is counted from its start.
      if (state.thread == 0 || state.stirred()) alive_at_ = now;
      if (now - alive_at_ >= bound_.stall) return std::nullopt;
      // Looked at a few times per stall, so that a dead one is told within a quarter more.
      return std::min({most_at_, alive_at_ + bound_.stall, now + std::max(bound_.stall / 4, std::chrono::steady_clock::duration(std::chrono::milliseconds(1)))});
    }

   private:
    OutsideBound bound_;
    OutsideDeadline most_at_;
    OutsideDeadline alive_at_;
  };

  std::expected<std::optional<T>, OutsideStop> take() {
    bool committed = false;
    {
      std::lock_guard hold(state_->lock);
      if (state_->ended) {
        if constexpr (std::is_copy_constructible_v<T>) {
          if (state_->shared) return std::optional<T>(state_->value);
        }
        return std::move(state_->value);
      }
      if (state_->refused) return std::unexpected(OutsideStop::place_full);
      state_->given_up = true;
      committed = state_->committed;
    }
    state_->give_up();
    return std::unexpected(committed ? OutsideStop::unfinished : OutsideStop::late);
  }

  std::shared_ptr<State> state_;
};

// One work waited for on a coroutine: started and awaited until `deadline`.
template <class T>
boost::asio::awaitable<std::expected<std::optional<T>, OutsideStop>> await_outside(
    OutsidePlaces places, std::string place, OutsideDeadline deadline, std::function<T(const OutsideTask&)> job) {
  OutsideWork<T> work(std::move(places), std::move(place), std::move(job));
  co_return co_await work.wait(deadline);
}

// The same, awaited while it shows signs of life.
template <class T>
boost::asio::awaitable<std::expected<std::optional<T>, OutsideStop>> await_outside(
    OutsidePlaces places, std::string place, OutsideBound bound, std::function<T(const OutsideTask&)> job) {
  OutsideWork<T> work(std::move(places), std::move(place), std::move(job));
  co_return co_await work.wait(bound);
}

}  // namespace vorn
