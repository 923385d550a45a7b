/*
 * Runs the accept loop against one loopback client and reads TCP_NODELAY from the socket handed to
 * the serve callback, so the accepted side is what gets checked.
 */
#include "net/accept_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>

namespace vorn {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Small answers written one after another must not wait for the peer's delayed acknowledgement.
TEST(AcceptLoop, ServesConnectionsWithNaglesAlgorithmOff) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  asio::steady_timer pause(io);
  std::optional<bool> no_delay;
  ServeConnection serve = [&](tcp::socket socket) -> asio::awaitable<void> {
    tcp::no_delay option;
    socket.get_option(option);
    no_delay = option.value();
    // A further accept on an open listener would keep io.run() waiting.
    acceptor.close();
    co_return;
  };
  asio::co_spawn(io, accept_connections(acceptor, pause, io.get_executor(), {}, serve), asio::detached);
  tcp::socket client(io);
  // This blocking connect returns before io.run(): the kernel completes the handshake for a
  // listening socket.
  client.connect(acceptor.local_endpoint());
  io.run();
  ASSERT_TRUE(no_delay.has_value());
  EXPECT_TRUE(*no_delay);
}

}  // namespace
}  // namespace vorn
