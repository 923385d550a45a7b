#pragma once
// The server's side of a Feed (event_feed.hpp); only the stand-in's server includes it.
#include "standin/standin.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace vorn::standin {

// Writes the head, then the feed's pieces as chunks until it ends, is cut, or the client leaves.
boost::asio::awaitable<void> write_feed(std::shared_ptr<boost::asio::ip::tcp::socket> socket, const Reply& reply);

}  // namespace vorn::standin
