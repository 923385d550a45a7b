#include "engine/support/socket_sink.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <mutex>

namespace vorn::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Shared by the sink, the server's handler and each open connection, so it can outlive the
// SocketSink.
struct SocketSink::Impl : std::enable_shared_from_this<SocketSink::Impl> {
  mutable std::mutex lock;
  std::vector<std::string> upgrades;
  std::vector<std::string> messages;
  std::function<void(const std::string&)> seen;

  void take(tcp::socket raw, const standin::Request& request) {
    std::function<void(const std::string&)> tell;
    {
      std::lock_guard hold(lock);
      upgrades.push_back(request.target);
      tell = seen;
    }
    // Called after the lock is released, so the callback may itself call upgrades(), which already
    // includes this target.
    if (tell) tell(request.target);
    // The server has already read the request off the socket, so the handshake gets a rebuilt
    // head; 11 means HTTP/1.1.
    http::request<http::empty_body> head{http::verb::get, request.target, 11};
    for (const auto& [name, value] : request.headers) head.set(name, value);
    asio::co_spawn(raw.get_executor(), serve(std::move(raw), std::move(head)), asio::detached);
  }

  asio::awaitable<void> serve(tcp::socket raw, http::request<http::empty_body> head) {
    auto self = shared_from_this();
    websocket::stream<tcp::socket> socket(std::move(raw));
    auto [accept_error] = co_await socket.async_accept(head, asio::as_tuple(asio::use_awaitable));
    if (accept_error) co_return;
    for (;;) {
      beast::flat_buffer buffer;
      auto [error, read] = co_await socket.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      // The peer's normal close arrives here as an error too.
      if (error) co_return;
      // Released at the end of each round, so the lock is never held across a co_await.
      std::lock_guard hold(lock);
      messages.push_back(beast::buffers_to_string(buffer.data()));
    }
  }
};

SocketSink::SocketSink(standin::Server& server) : impl_(std::make_shared<Impl>()) {
  server.takeover(
      [](const standin::Request& request) {
        auto upgrade = request.header("Upgrade");
        return upgrade && beast::iequals(*upgrade, "websocket");
      },
      [impl = impl_](tcp::socket socket, const standin::Request& request) { impl->take(std::move(socket), request); });
}

SocketSink::~SocketSink() = default;

std::vector<std::string> SocketSink::upgrades() const {
  std::lock_guard hold(impl_->lock);
  return impl_->upgrades;
}

std::vector<std::string> SocketSink::messages() const {
  std::lock_guard hold(impl_->lock);
  return impl_->messages;
}

void SocketSink::on_upgrade(std::function<void(const std::string&)> seen) {
  std::lock_guard hold(impl_->lock);
  impl_->seen = std::move(seen);
}

}  // namespace vorn::testing
