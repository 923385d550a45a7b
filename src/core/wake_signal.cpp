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

boost::asio::awaitable<bool> WakeSignal::wait_for(std::chrono::milliseconds limit) {
  auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor, limit);
  {
    std::lock_guard hold(lock_);
    if (std::exchange(pending_, false)) co_return true;
    woken_ = false;
    waiting_ = timer;
  }
  co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  std::lock_guard hold(lock_);
  waiting_.reset();
  co_return std::exchange(woken_, false);
}

}  // namespace vorn
