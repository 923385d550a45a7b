/*
 * Starts coroutines that can be stopped through a handle. Both spawn functions end in one co_spawn
 * bound to a cancellation signal; the handle posts the emit to the task's own executor, and the
 * task learns of it by asking was_aborted.
 */
#include "core/abortable_task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <memory>

namespace vorn {

namespace asio = boost::asio;

AbortHandle spawn_abortable(asio::any_io_executor executor, asio::awaitable<void> task, std::function<void()> on_end) {
  return spawn_abortable_on(asio::make_strand(std::move(executor)), std::move(task), std::move(on_end));
}

AbortHandle spawn_abortable_on(asio::any_io_executor serial, asio::awaitable<void> task, std::function<void()> on_end) {
  // The signal is only touched on the task's executor, where the task itself runs.
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The completion handler holds the signal too, so its slot outlives the task even when the
  // handle is dropped. An exception that ends the task is discarded, and on_end runs as after a
  // normal end.
  asio::co_spawn(serial, std::move(task),
                 asio::bind_cancellation_slot(signal->slot(), [signal, on_end = std::move(on_end)](std::exception_ptr) {
                   if (on_end) on_end();
                 }));
  return AbortHandle{[serial, signal] {
    asio::post(serial, [signal] { signal->emit(asio::cancellation_type::all); });
  }};
}

asio::awaitable<bool> was_aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace vorn
