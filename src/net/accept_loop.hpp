#pragma once
// The accept loop of the small loopback servers (the preview and the model proxy).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <functional>

namespace vorn {

using ServeConnection = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

struct AcceptLimits {
  // Connections served at once; more wait in the listen queue until one ends.
  std::size_t max_connections = 64;
  // How long to wait before accepting again when the process is out of descriptors (or at the
  // limit above): retrying at once would only spin.
  std::chrono::milliseconds pause = std::chrono::milliseconds(100);
};

// Accepts connections until the acceptor is closed or its executor stops, and serves each with
// `serve` on a strand of `connections`, with Nagle's algorithm off. The loop waits on `pause` (on
// the acceptor's executor) when it must: whoever closes the acceptor cancels `pause` too, so a
// waiting loop ends at once.
boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& acceptor,
                                                boost::asio::steady_timer& pause,
                                                boost::asio::any_io_executor connections, AcceptLimits limits,
                                                ServeConnection serve);

}  // namespace vorn
