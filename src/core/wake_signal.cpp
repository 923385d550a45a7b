#include "core/wake_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

void WakeSignal::notify() {
  std::lock_guard hold(lock_);
  if (!waiting_) {
    pending_ = true;
    return;
  }
  woken_ = true;
  // Under the lock, as the waiter starts its wait under it: the waiter may run on another thread
  // of a pool, and a cancel that came before its wait began would find nothing to cancel.
  waiting_->cancel();
}

boost::asio::awaitable<void> WakeSignal::wait() {
  co_await wait_until(std::chrono::steady_clock::time_point::max());
}

boost::asio::awaitable<bool> WakeSignal::wait_for(std::chrono::steady_clock::duration limit) {
  co_return co_await wait_until(std::chrono::steady_clock::now() + limit);
}

boost::asio::awaitable<bool> WakeSignal::wait_until(std::chrono::steady_clock::time_point expiry) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, expiry);
  {
    std::lock_guard hold(lock_);
    if (std::exchange(pending_, false)) co_return true;
    woken_ = false;
    waiting_ = &timer;
  }
  auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [this, &timer](auto handler) {
        std::lock_guard hold(lock_);
        // Woken between taking the timer and this: the wait ends at once.
        if (woken_) timer.expires_after(std::chrono::steady_clock::duration::zero());
        timer.async_wait(std::move(handler));
      },
      token);
  const bool abandoned = (co_await boost::asio::this_coro::cancellation_state).cancelled() != boost::asio::cancellation_type::none;
  std::lock_guard hold(lock_);
  waiting_ = nullptr;
  const bool woken = std::exchange(woken_, false);
  // A wait given up for another keeps the wake that arrived meanwhile for the next one.
  if (abandoned && woken) pending_ = true;
  co_return woken && !abandoned;
}

}  // namespace vorn
