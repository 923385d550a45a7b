#include "core/async_mutex.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>

namespace vorn {

namespace asio = boost::asio;

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard hold(state_lock_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::locked() const {
  std::lock_guard hold(state_lock_);
  return locked_;
}

void AsyncMutex::deliver(Handler handler, boost::system::error_code error, Guard guard) {
  // The executor may copy the work it is given, and the handler is move-only: share one grant.
  // The guard travels inside it: if the work is destroyed unrun, the lock is freed.
  struct Grant {
    Handler handler;
    boost::system::error_code error;
    Guard guard;
  };
  auto grant = std::make_shared<Grant>(Grant{std::move(handler), error, std::move(guard)});
  auto executor = asio::get_associated_executor(grant->handler, asio::system_executor());
  auto never_inline = asio::prefer(executor, asio::execution::blocking.never);
  never_inline.execute([grant] { std::move(grant->handler)(grant->error, std::move(grant->guard)); });
}

void AsyncMutex::initiate(Handler handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard hold(state_lock_);
    if (!locked_) {
      locked_ = true;
    } else {
      waiter = std::make_shared<Waiter>(Waiter{std::move(handler)});
      waiters_.push_back(waiter);
    }
  }
  if (!waiter) {
    deliver(std::move(handler), {}, Guard(this));
    return;
  }
  if (slot.is_connected()) {
    slot.assign([this, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
      auto mine = weak.lock();
      if (!mine) return;
      // Boost 1.81's move assignment of any_completion_handler recurses forever: only move-construct.
      std::optional<Handler> aborted;
      {
        std::lock_guard hold(state_lock_);
        auto it = std::find(waiters_.begin(), waiters_.end(), mine);
        if (it == waiters_.end()) return;  // already granted: the grant's guard frees it
        aborted.emplace(std::move(mine->handler));
        waiters_.erase(it);
      }
      deliver(std::move(*aborted), asio::error::operation_aborted, Guard());
    });
  }
}

void AsyncMutex::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard hold(state_lock_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  auto slot = asio::get_associated_cancellation_slot(next->handler);
  if (slot.is_connected()) slot.clear();
  deliver(std::move(next->handler), {}, Guard(this));
}

}  // namespace vorn
