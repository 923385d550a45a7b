/*
 * Runs a small TLS endpoint on a thread of its own. The constructor loads the certificate chain
 * and key, binds a loopback port and starts the accept loop, which gives each connection its own
 * coroutine. These coroutines share one io_context run by a single thread, so they take turns and
 * need no locks. The destructor stops that context and then joins the thread.
 */
#include "standin/tls_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <thread>

namespace vorn::standin {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

struct TlsServer::Impl {
  asio::io_context io;
  ssl::context context{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;

  asio::awaitable<void> serve(tcp::socket socket) {
    ssl::stream<tcp::socket> stream(std::move(socket), context);
    // as_tuple hands a failure back as an error code instead of throwing, so a client that turns
    // the certificate down merely ends this coroutine.
    auto [handshake_error] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (handshake_error) co_return;
    std::string request;
    // Reads as far as the blank line that ends the HTTP headers; a body is not waited for.
    auto [read_error, read] =
        co_await asio::async_read_until(stream, asio::dynamic_buffer(request), "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
    if (read_error) co_return;
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    co_await asio::async_write(stream, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

TlsServer::TlsServer(const std::string& certificate_chain_pem, const std::string& private_key_pem)
    : impl_(std::make_shared<Impl>()) {
  impl_->context.use_certificate_chain(asio::buffer(certificate_chain_pem));
  impl_->context.use_private_key(asio::buffer(private_key_pem), ssl::context::pem);
  // Port 0 lets the system choose a free port, which port() reads back from the bound acceptor.
  tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(local.protocol());
  impl_->acceptor.bind(local);
  impl_->acceptor.listen();
  // Queued before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

TlsServer::~TlsServer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t TlsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace vorn::standin
