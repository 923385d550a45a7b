#pragma once
// Awaits work spawned on a strand while passing the caller's cancellation on safely. Boost 1.81's
// own forwarding (co_spawn with use_awaitable) dispatches a raw pointer to a signal that can be
// destroyed before the dispatch runs, which crashes when a task is stopped while its request ends.
// Here the signal is shared and only ever emitted on the strand, where the work also completes.
// A cancel is emitted only once the work has started on the strand, so none falls between.
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <type_traits>

namespace vorn {

namespace on_strand_detail {
template <class T>
struct Ending {
  using type = void(std::exception_ptr, T);
};
template <>
struct Ending<void> {
  using type = void(std::exception_ptr);
};
}  // namespace on_strand_detail

template <class T, class Strand>
boost::asio::awaitable<T> on_strand(Strand strand, boost::asio::awaitable<T> work) {
  namespace asio = boost::asio;
  using Ending = typename on_strand_detail::Ending<T>::type;
  // Touched only on the strand: a cancel that comes before the work is started there waits for it.
  struct Forward {
    asio::cancellation_signal signal;
    bool started = false;
    asio::cancellation_type pending = asio::cancellation_type::none;
  };
  auto forward = std::make_shared<Forward>();
  auto state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([forward, strand](asio::cancellation_type type) {
      asio::post(strand, [forward, type] {
        if (forward->started)
          forward->signal.emit(type);
        else
          forward->pending = forward->pending | type;
      });
    });
  }
  auto start = [forward, strand, &work](auto handler) {
    // The work may end, and the caller's frame with this call's copy go, before co_spawn returns:
    // only what is on this stack is used after it.
    auto kept = forward;
    auto serial = strand;
    asio::co_spawn(serial, std::move(work), asio::bind_cancellation_slot(kept->signal.slot(), std::move(handler)));
    // Posted after the work's own start, so it runs once the work waits.
    asio::post(serial, [forward = std::move(kept)] {
      forward->started = true;
      if (forward->pending != asio::cancellation_type::none) forward->signal.emit(forward->pending);
    });
  };
  if constexpr (std::is_void_v<T>) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, Ending>(start, asio::use_awaitable);
    if (caller.is_connected()) caller.clear();
  } else {
    T result = co_await asio::async_initiate<const asio::use_awaitable_t<>, Ending>(start, asio::use_awaitable);
    if (caller.is_connected()) caller.clear();
    co_return result;
  }
}

}  // namespace vorn
