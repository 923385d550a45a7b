#pragma once
// A fair asynchronous lock for coroutines on the asio runtime. Waiters are served in the order
// they asked. A waiter whose operation is cancelled leaves the queue without ever holding the
// lock, and a grant that is never delivered (its coroutine destroyed) releases the lock again.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace vorn {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }
    void release() {
      if (auto* owner = std::exchange(owner_, nullptr)) owner->unlock();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes with (error_code, Guard); the error is operation_aborted when cancelled.
  template <class Token>
  auto async_lock(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, Guard)>(
        [this](auto handler) { initiate(Handler(std::move(handler))); }, token);
  }

  std::optional<Guard> try_lock();
  bool locked() const;

 private:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, Guard)>;
  struct Waiter {
    Handler handler;
  };

  void initiate(Handler handler);
  void unlock();
  static void deliver(Handler handler, boost::system::error_code error, Guard guard);

  mutable std::mutex state_lock_;
  bool locked_ = false;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace vorn
