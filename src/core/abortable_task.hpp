#pragma once
// Long-lived tasks that their owner can stop: the task runs on a strand of its own, and its
// handle cancels whatever the task is waiting on, so it ends at its next suspension point.
#include "core/locked.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>

namespace vorn {

// `on_end` (optional) runs once the task has ended, by itself or stopped.
AbortHandle spawn_abortable(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task,
                            std::function<void()> on_end = {});
// The same on an executor the caller made that already runs one handler at a time (a strand, a
// single-threaded context), so that objects made beforehand (an accepted socket) share it with the task.
AbortHandle spawn_abortable_on(boost::asio::any_io_executor serial, boost::asio::awaitable<void> task,
                               std::function<void()> on_end = {});

// Inside such a task: whether its handle was used. A stopped task reports nothing more.
boost::asio::awaitable<bool> was_aborted();

}  // namespace vorn
