#include "core/stop_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace vorn {

namespace asio = boost::asio;

// Each wait gets its own channel, nobody sends on, on the waiter's executor: closing it completes
// the wait. Kept on the waiter's own context, a wait still pending when that context is destroyed
// goes with it instead of outliving it.
using WaitChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct StopSignal::Shared {
  std::mutex lock;
  bool raised = false;
  std::vector<std::shared_ptr<WaitChannel>> waiting;
};

StopSignal::StopSignal() : shared_(std::make_shared<Shared>()) {}

void StopSignal::raise() const {
  std::vector<std::shared_ptr<WaitChannel>> waiting;
  {
    std::lock_guard hold(shared_->lock);
    shared_->raised = true;
    waiting.swap(shared_->waiting);
  }
  for (auto& channel : waiting) channel->close();
}

bool StopSignal::raised() const {
  std::lock_guard hold(shared_->lock);
  return shared_->raised;
}

asio::awaitable<void> StopSignal::wait() const {
  auto shared = shared_;
  auto channel = std::make_shared<WaitChannel>(co_await asio::this_coro::executor);
  {
    std::lock_guard hold(shared->lock);
    if (shared->raised) co_return;
    shared->waiting.push_back(channel);
  }
  // Leaves the list however the wait ends: raised, cancelled, or destroyed with its context.
  struct Leave {
    Shared& shared;
    const WaitChannel* channel;
    ~Leave() {
      std::lock_guard hold(shared.lock);
      std::erase_if(shared.waiting, [&](const auto& held) { return held.get() == channel; });
    }
  } leave{*shared, channel.get()};
  co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
}

}  // namespace vorn
