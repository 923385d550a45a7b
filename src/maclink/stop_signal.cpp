/*
 * A one-way stop flag that coroutines can wait on; once raised it stays raised.
 */
#include "maclink/stop_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

namespace vorn {

namespace asio = boost::asio;

// A channel nobody sends on: closing it completes every waiting receive, and every later one.
struct StopSignal::Shared {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel{asio::system_executor()};
  std::atomic<bool> raised{false};
};

StopSignal::StopSignal() : shared_(std::make_shared<Shared>()) {}

void StopSignal::raise() const {
  // Set before the close, so a waiter woken by the close already sees raised() as true.
  shared_->raised = true;
  shared_->channel.close();
}

bool StopSignal::raised() const { return shared_->raised; }

asio::awaitable<void> StopSignal::wait() const {
  // The local copy keeps the channel alive during the wait, even if this StopSignal is destroyed.
  auto shared = shared_;
  if (shared->raised) co_return;
  // as_tuple delivers the closed channel's error as a value, so the wait ends without an
  // exception.
  co_await shared->channel.async_receive(asio::as_tuple(asio::use_awaitable));
}

}  // namespace vorn
