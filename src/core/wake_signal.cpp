#include "core/wake_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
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
  // The timer belongs to the waiter's executor; cancelling it there keeps it single-threaded.
  boost::asio::post(waiting_->get_executor(), [timer = waiting_] { timer->cancel(); });
}

boost::asio::awaitable<void> WakeSignal::wait() {
  co_await wait_until(std::chrono::steady_clock::time_point::max());
}

boost::asio::awaitable<bool> WakeSignal::wait_for(std::chrono::steady_clock::duration limit) {
  co_return co_await wait_until(std::chrono::steady_clock::now() + limit);
}

boost::asio::awaitable<bool> WakeSignal::wait_until(std::chrono::steady_clock::time_point expiry) {
  auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor, expiry);
  {
    std::lock_guard hold(lock_);
    if (std::exchange(pending_, false)) co_return true;
    woken_ = false;
    waiting_ = timer;
  }
  co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  const bool abandoned = (co_await boost::asio::this_coro::cancellation_state).cancelled() != boost::asio::cancellation_type::none;
  std::lock_guard hold(lock_);
  waiting_.reset();
  const bool woken = std::exchange(woken_, false);
  // A wait given up for another keeps the wake that arrived meanwhile for the next one.
  if (abandoned && woken) pending_ = true;
  co_return woken && !abandoned;
}

}  // namespace vorn
