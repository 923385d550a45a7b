/*
 * Checks AsyncMutex by taking the lock with try_lock(), so that later async_lock() calls have to
 * queue, and then releasing it. Waiters are served in turn, cancelled, or lost with their
 * executor, and each test ends by checking that the lock is free. Handlers run only when the
 * io_context is polled or run, which lets the tests fix the order of events.
 */
#include "core/async_mutex.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace asio = boost::asio;
using vorn::AsyncMutex;

TEST(AsyncMutexTest, ServesWaitersInTheOrderTheyAsked) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto [error, guard] = co_await mutex.async_lock(asio::as_tuple(asio::use_awaitable));
      EXPECT_FALSE(error);
      order.push_back(i);
      asio::steady_timer pause(io, std::chrono::milliseconds(1));
      co_await pause.async_wait(asio::use_awaitable);  // hold it across a suspension
    }, asio::detached);
  }
  io.poll();  // all five are queued now
  first->release();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutexTest, CancelledWaiterLeavesTheQueueWithoutTheLock) {
  asio::io_context io;
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  asio::cancellation_signal cancel;
  boost::system::error_code cancelled_with;
  // Starts as true, so the check below passes only if the handler ran and received an empty guard.
  bool cancelled_got_lock = true;
  mutex.async_lock(asio::bind_cancellation_slot(
      cancel.slot(), asio::bind_executor(io, [&](boost::system::error_code e, AsyncMutex::Guard g) {
        cancelled_with = e;
        cancelled_got_lock = static_cast<bool>(g);
      })));
  bool second_got_lock = false;
  mutex.async_lock(
      asio::bind_executor(io, [&](boost::system::error_code, AsyncMutex::Guard g) { second_got_lock = static_cast<bool>(g); }));
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(cancelled_with, asio::error::operation_aborted);
  EXPECT_FALSE(cancelled_got_lock);
  held->release();
  // poll() stops the context if it runs out of work, and run() would then return at once without
  // serving the second waiter.
  io.restart();
  io.run();
  EXPECT_TRUE(second_got_lock);
  EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutexTest, GrantThatIsNeverDeliveredReleasesTheLock) {
  AsyncMutex mutex;
  {
    // Declared inside the block so that it dies before the mutex: destroying the undelivered
    // handler destroys its guard, which must still find the mutex alive.
    asio::io_context io;
    auto held = mutex.try_lock();
    mutex.async_lock(asio::bind_executor(io, [](boost::system::error_code, AsyncMutex::Guard) { FAIL() << "never run"; }));
    held->release();  // the grant is posted to `io`, which is destroyed without running it
  }
  EXPECT_FALSE(mutex.locked());
}
