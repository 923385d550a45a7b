/*
 * Supplies the link's time from the steady clock, so setting the wall clock moves no deadline. A
 * wait suspends on the calling coroutine's own executor, and a cancelled timer hands back an error
 * code that is dropped rather than thrown.
 */
#include "link/link_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

namespace {

class SteadyLinkClock final : public LinkClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> wait_until(time_point when) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, when);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
};

}  // namespace

std::shared_ptr<LinkClock> steady_link_clock() { return std::make_shared<SteadyLinkClock>(); }

}  // namespace vorn
