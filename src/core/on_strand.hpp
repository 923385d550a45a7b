#pragma once
// Awaits work spawned on a strand while passing the caller's cancellation on safely. Boost 1.81's
// own forwarding (co_spawn with use_awaitable) dispatches a raw pointer to a signal that can be
// destroyed before the dispatch runs, which crashes when a task is stopped while its request ends.
// Here the signal is shared and only ever emitted on the strand, where the work also completes.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace vorn {

template <class T, class Strand>
boost::asio::awaitable<T> on_strand(Strand strand, boost::asio::awaitable<T> work) {
  namespace asio = boost::asio;
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([signal, strand](asio::cancellation_type type) {
      asio::post(strand, [signal, type] { signal->emit(type); });
    });
  }
  T result = co_await asio::co_spawn(strand, std::move(work), asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
  if (caller.is_connected()) caller.clear();
  co_return result;
}

}  // namespace vorn
