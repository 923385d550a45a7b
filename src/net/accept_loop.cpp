#include "net/accept_loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cerrno>
#include <memory>

namespace vorn {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

using OpenCount = std::shared_ptr<std::atomic<std::size_t>>;

asio::awaitable<void> serve_counted(ServeConnection serve, OpenCount open, tcp::socket socket) {
  struct Release {
    OpenCount open;
    ~Release() { --*open; }
  } release{open};
  co_await serve(std::move(socket));
}

// Errors that say the process or system is short of something: another try at once would fail
// the same way.
bool out_of_resources(const boost::system::error_code& error) {
  const int value = error.value();
  return error.category() == boost::system::system_category() &&
         (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
}

}  // namespace

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, asio::steady_timer& pause,
                                         asio::any_io_executor connections, AcceptLimits limits,
                                         ServeConnection serve) {
  auto open = std::make_shared<std::atomic<std::size_t>>(0);
  auto wait_a_moment = [&]() -> asio::awaitable<void> {
    pause.expires_after(limits.pause);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  };
  while (acceptor.is_open()) {
    if (*open >= limits.max_connections) {
      co_await wait_a_moment();
      continue;
    }
    // Each connection on a strand of its own: its socket, its timer and its handlers never run at
    // the same time on a runtime with several threads.
    auto strand = asio::make_strand(connections);
    auto [error, socket] = co_await acceptor.async_accept(strand, asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (out_of_resources(error)) {
      co_await wait_a_moment();
      continue;
    }
    if (error) continue;
    // Answers go out in several small writes (a head, then pieces as they come): Nagle's
    // algorithm would hold each one back for the peer's delayed acknowledgement.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    ++*open;
    asio::co_spawn(strand, serve_counted(serve, open, std::move(socket)), asio::detached);
  }
}

}  // namespace vorn
