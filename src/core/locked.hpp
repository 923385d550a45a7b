#pragma once
// A value behind its own blocking lock: every read and change goes through `with`.
#include <functional>
#include <mutex>

namespace vorn {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard hold(lock_);
    return std::invoke(std::forward<Fn>(fn), value_);
  }
  template <class Fn>
  decltype(auto) with(Fn&& fn) const {
    std::lock_guard hold(lock_);
    return std::invoke(std::forward<Fn>(fn), value_);
  }
  T copy() const {
    std::lock_guard hold(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  T value_{};
};

// Asks a running task to stop at its next suspension point; the owner of the task fills it in.
struct AbortHandle {
  std::function<void()> abort;
  void operator()() const {
    if (abort) abort();
  }
};

}  // namespace vorn
