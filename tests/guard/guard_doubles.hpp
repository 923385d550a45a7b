#pragma once
// Stand-ins for the guard's outside world: a clock the test moves by hand and a resolver with a
// fixed table of names.
#include "browserhost/guard_rules.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <map>
#include <mutex>

namespace vorn::testing {

class FakeGuardClock final : public GuardClock {
 public:
  GuardDuration now() const override {
    std::lock_guard hold(lock_);
    return now_;
  }

  void advance(GuardDuration by) {
    std::vector<Sleeper> woken;
    {
      std::lock_guard hold(lock_);
      now_ += by;
      woken.swap(sleepers_);
    }
    for (auto& sleeper : woken)
      boost::asio::post(sleeper.executor, [timer = sleeper.timer] {
        if (auto live = timer.lock()) live->cancel();
      });
  }

  // Blocks until some task sleeps on this clock, so that moving it is seen.
  void wait_for_sleeper() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return !sleepers_.empty(); });
  }

  boost::asio::awaitable<void> sleep(GuardDuration span) override {
    namespace asio = boost::asio;
    auto executor = co_await asio::this_coro::executor;
    GuardDuration until = now() + span;
    for (;;) {
      auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
      {
        std::lock_guard hold(lock_);
        if (now_ >= until) co_return;
        sleepers_.push_back({executor, timer});
      }
      changed_.notify_all();
      co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
  }

 private:
  struct Sleeper {
    boost::asio::any_io_executor executor;
    std::weak_ptr<boost::asio::steady_timer> timer;
  };
  mutable std::mutex lock_;
  std::condition_variable changed_;
  GuardDuration now_{};
  std::vector<Sleeper> sleepers_;
};

// Names from a table; a name mapped to nothing answers an empty list, an unknown name an error,
// and "slow.test" never answers.
class TableResolver final : public NameResolver {
 public:
  explicit TableResolver(std::map<std::string, std::vector<std::string>> table) : table_(std::move(table)) {}

  boost::asio::awaitable<ResolveResult> resolve(std::string host, std::uint16_t) override {
    namespace asio = boost::asio;
    if (host == "slow.test") {
      asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    auto found = table_.find(host);
    if (found == table_.end()) co_return std::unexpected(std::string("no such name"));
    std::vector<asio::ip::address> addresses;
    for (const auto& text : found->second) addresses.push_back(asio::ip::make_address(text));
    co_return addresses;
  }

 private:
  std::map<std::string, std::vector<std::string>> table_;
};

}  // namespace vorn::testing
