#pragma once
// Work that waits on the outside world: a person's folder (a mount can hang in open, stat, readdir
// or read), a lock another process may hold, anything another process or machine controls. The
// work runs on a thread of its own and its caller waits for it only until a deadline. Work left
// behind keeps its thread until the outside answers and counts against its place (a mount, an
// origin) meanwhile; a place holding `cap` such works takes no more, so a hung mount fills its own
// count and nobody else's. Nothing here takes a thread of the shared runtime or its pool.
#include "core/wake_signal.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vorn {

using OutsideDeadline = std::chrono::steady_clock::time_point;

enum class OutsideStop : std::uint8_t {
  place_full,  // its place already holds as many left-behind works as it may: not started
  late,        // not done by the deadline: left behind
};

// The count of left-behind works per place. Copies share one count, which outlives them all:
// a work left behind may end after its owner is gone.
class OutsidePlaces {
 public:
  explicit OutsidePlaces(std::size_t cap);
  // Left-behind works of `place` not yet ended.
  std::size_t left_behind(const std::string& place) const;
  bool has_room(const std::string& place) const;

  struct Counts {
    std::mutex lock;
    std::map<std::string, std::size_t> left;
    std::size_t cap = 0;
  };

 private:
  friend struct OutsideShared;
  std::shared_ptr<Counts> counts_;
};

// What a work and its caller share, apart from the value.
struct OutsideShared {
  explicit OutsideShared(OutsidePlaces places, std::string place) : counts(places.counts_), place(std::move(place)) {}
  // Under `lock`: the work ended; a caller that has not given up yet gets its value.
  void finish();
  // Under `lock`: the caller gives up; the work counts against its place until it ends.
  void give_up();
  bool move_to(const std::string& next);

  std::shared_ptr<OutsidePlaces::Counts> counts;
  std::mutex lock;
  std::condition_variable ended_now;
  WakeSignal ended_signal;
  std::string place;
  bool ended = false;
  bool given_up = false;
};

// The work's side: whether its caller left, and where it waits now.
class OutsideTask {
 public:
  explicit OutsideTask(std::shared_ptr<OutsideShared> shared) : shared_(std::move(shared)) {}
  // The caller no longer waits: stop at the next chance.
  bool given_up() const;
  // The work goes on to wait on another place (a walk reaching another mount). False, and the
  // place is unchanged, when that place is full: leave it alone.
  bool move_to(const std::string& place) const { return shared_->move_to(place); }

 private:
  std::shared_ptr<OutsideShared> shared_;
};

template <class T>
class OutsideWork {
 public:
  // Starts `job` on a thread of its own; refused at once when `place` is full or no thread can be
  // had (then the waits answer place_full).
  OutsideWork(OutsidePlaces places, std::string place, std::function<T(const OutsideTask&)> job)
      : state_(std::make_shared<State>(std::move(places), std::move(place))) {
    if (!places_has_room()) return;
    try {
      std::thread([state = state_, job = std::move(job)] {
        std::optional<T> value;
        try {
          value.emplace(job(OutsideTask(state)));
        } catch (...) {  // a job that ended abnormally gives nothing; its caller says failed
        }
        std::lock_guard hold(state->lock);
        state->value = std::move(value);
        state->finish();
      }).detach();
      started_ = true;
    } catch (const std::system_error&) {
    }
  }

  // On a thread that may block (itself a worker of this kind). Nothing in the value when the job
  // ended abnormally.
  std::expected<std::optional<T>, OutsideStop> wait_until(OutsideDeadline deadline) {
    if (!started_) return std::unexpected(OutsideStop::place_full);
    std::unique_lock hold(state_->lock);
    state_->ended_now.wait_until(hold, deadline, [&] { return state_->ended; });
    return take();
  }

  // On a coroutine: waits on a timer, never on a thread.
  boost::asio::awaitable<std::expected<std::optional<T>, OutsideStop>> wait(OutsideDeadline deadline) {
    if (!started_) co_return std::unexpected(OutsideStop::place_full);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard hold(state_->lock);
        if (state_->ended) break;
      }
      co_await state_->ended_signal.wait_for(deadline - std::chrono::steady_clock::now());
    }
    std::lock_guard hold(state_->lock);
    co_return take();
  }

 private:
  struct State : OutsideShared {
    using OutsideShared::OutsideShared;
    std::optional<T> value;
  };

  bool places_has_room() {
    std::lock_guard hold(state_->counts->lock);
    auto it = state_->counts->left.find(state_->place);
    return it == state_->counts->left.end() || it->second < state_->counts->cap;
  }

  // Under the state's lock.
  std::expected<std::optional<T>, OutsideStop> take() {
    if (!state_->ended) {
      state_->give_up();
      return std::unexpected(OutsideStop::late);
    }
    return std::move(state_->value);
  }

  std::shared_ptr<State> state_;
  bool started_ = false;
};

// One work waited for on a coroutine: started and awaited until `deadline`.
template <class T>
boost::asio::awaitable<std::expected<std::optional<T>, OutsideStop>> await_outside(
    OutsidePlaces places, std::string place, OutsideDeadline deadline, std::function<T(const OutsideTask&)> job) {
  OutsideWork<T> work(std::move(places), std::move(place), std::move(job));
  co_return co_await work.wait(deadline);
}

}  // namespace vorn
