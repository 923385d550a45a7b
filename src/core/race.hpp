#pragma once
// The one way to wait on several things at once. Asio's `||` and `&&` start each wait as a
// coroutine of its own on the caller's executor and, when one ends, cancel the others from the
// thread it ended on. On a runtime of several threads another wait may then be running between
// two of its waits: the cancel can fall after its check and before its next wait is bound to the
// signal, and is lost, so the whole race waits for that wait to end by itself, perhaps never.
// Here the waits run on a strand of their own: a cancel is emitted only while every other wait is
// suspended, so it reaches the wait it meant or is kept for that wait's next one. The caller's own
// cancel reaches them through the strand as well. scripts/check-raced-waits keeps this file the
// only user of the operators.
#include "core/on_strand.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>
#include <variant>

namespace vorn {

namespace race_detail {

using namespace boost::asio::experimental::awaitable_operators;

template <class T>
constexpr bool is_variant = false;
template <class... T>
constexpr bool is_variant<std::variant<T...>> = true;

template <class... T>
using FirstOf = typename decltype((... || std::declval<boost::asio::awaitable<T>>()))::value_type;
template <class... T>
using AllOf = typename decltype((... && std::declval<boost::asio::awaitable<T>>()))::value_type;

template <class... T>
boost::asio::awaitable<FirstOf<T...>> raced(boost::asio::awaitable<T>... waits) {
  co_return co_await (... || std::move(waits));
}

template <class... T>
boost::asio::awaitable<AllOf<T...>> joined(boost::asio::awaitable<T>... waits) {
  co_return co_await (... && std::move(waits));
}

}  // namespace race_detail

// What the first of `waits` to end gave, once the others were cancelled and have ended: a
// std::variant whose index is that wait's place in the call (std::monostate for a void wait).
template <class... T>
boost::asio::awaitable<race_detail::FirstOf<T...>> first_of(boost::asio::awaitable<T>... waits) {
  // A wait that gives a variant itself would be merged into the answer and shift the places.
  static_assert((!race_detail::is_variant<T> && ...), "wrap a wait that gives a std::variant");
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  co_return co_await on_strand(strand, race_detail::raced(std::move(waits)...));
}

// Every wait to its end; when one throws, the others are cancelled and its exception is thrown.
// Gives what the waits that give something gave (nothing, one value or a tuple).
template <class... T>
boost::asio::awaitable<race_detail::AllOf<T...>> all_of(boost::asio::awaitable<T>... waits) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  co_return co_await on_strand(strand, race_detail::joined(std::move(waits)...));
}

}  // namespace vorn
