/*
 * Runs a small HTTP and WebSocket server on one background thread. Each accepted connection gets a
 * coroutine that records its requests, answers plain ones with JSON and, on an upgrade, turns the
 * socket into a message relay. The caller's thread reads the records and changes settings under
 * one mutex, and waits on a condition variable that the relays signal when a message arrives or a
 * socket ends.
 */
#include "standin/pty_computer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace vorn::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// State shared by the server thread and the callers. `lock` guards the records, the settings and
// the socket set; the coroutines take it in short scopes and do not hold it across a co_await,
// which would block callers while the coroutine is suspended.
struct PtyComputer::Impl : std::enable_shared_from_this<PtyComputer::Impl> {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex lock;
  std::condition_variable changed;
  std::vector<PtyRequest> seen;
  std::vector<std::string> messages;
  std::optional<Json> next_create;
  bool deaf_to_closes = false;
  std::set<std::shared_ptr<websocket::stream<tcp::socket>>> sockets;

  using Socket = websocket::stream<tcp::socket>;

  http::response<http::string_body> answer(const http::request<http::string_body>& request) {
    http::response<http::string_body> response{http::status::ok, 11};
    response.set(http::field::content_type, "application/json");
    const std::string target(request.target());
    Json body;
    {
      std::lock_guard hold(lock);
      if (target == "/api/pty") {
        // A body set by the caller serves one create only; after the reset the next create gets
        // the default again.
        body = next_create.value_or(Json{{"data", {{"id", "pty1"}}}});
        next_create.reset();
      } else if (target.ends_with("/connect-token")) {
        body = Json{{"data", {{"ticket", "t k/1"}}}};
      } else {
        response.result(http::status::not_found);
        body = Json{{"detail", "Not Found"}};
      }
    }
    response.body() = body.dump();
    // Sets Content-Length from the finished body, so it has to come after the body is assigned.
    response.prepare_payload();
    return response;
  }

  // Reads raw frames and answers none, so a close we are sent is never replied to; records
  // "close-frame" when one comes. Ends when the client ends the connection.
  asio::awaitable<void> ignore_frames(std::shared_ptr<Socket> socket) {
    for (;;) {
      char bytes[512];
      // Reads from the TCP layer beneath the WebSocket stream. A read through the stream itself
      // would make Beast reply to a close frame on its own.
      auto [error, read] =
          co_await socket->next_layer().async_read_some(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
      if (error) break;
      // The low four bits of a frame's first byte are its opcode, and 8 means close: a final close
      // frame starts with 0x88, and 0x88 & 0x0f is 8.
      if (read > 0 && (bytes[0] & 0x0f) == 0x8) {
        std::lock_guard hold(lock);
        messages.push_back("close-frame");
        changed.notify_all();
      }
    }
    std::lock_guard hold(lock);
    sockets.erase(socket);
    changed.notify_all();
  }

  asio::awaitable<void> relay(std::shared_ptr<Socket> socket) {
    bool deaf = false;
    {
      std::lock_guard hold(lock);
      // The setting is read once, when the relay starts, so changing it later leaves sockets
      // already relaying as they are.
      deaf = deaf_to_closes;
    }
    if (deaf) {
      co_await ignore_frames(socket);
      co_return;
    }
    for (;;) {
      // A fresh buffer for each message, because async_read appends and would otherwise join a
      // message to the one before.
      beast::flat_buffer buffer;
      auto [error, read] = co_await socket->async_read(buffer, asio::as_tuple(asio::use_awaitable));
      // A close from the client also ends up here: Beast completes the closing handshake and
      // reports it as an error from the read.
      if (error) break;
      const auto text = beast::buffers_to_string(buffer.data());
      {
        std::lock_guard hold(lock);
        messages.push_back(text);
        changed.notify_all();
      }
      // The message is recorded before this test, so "bye" itself appears among the received ones.
      if (text == "bye") {
        co_await socket->async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
        break;
      }
      // The text or binary mode stays set on the stream, so it is chosen anew before each write.
      socket->binary(text == "binary");
      const std::string reply = text == "binary" ? std::string("\x01\x02", 2) : "out:" + text;
      co_await socket->async_write(asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
    }
    std::lock_guard hold(lock);
    // Removing the socket and notifying under the lock lets wait_sockets_closed see the set become
    // empty.
    sockets.erase(socket);
    changed.notify_all();
  }

  asio::awaitable<void> serve(tcp::socket raw) {
    // Kept across requests, since one read may already have taken in the start of the next
    // request.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      auto [error, read] = co_await http::async_read(raw, buffer, request, asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      PtyRequest record;
      record.method = std::string(request.method_string());
      record.target = std::string(request.target());
      auto header = [&](auto name) -> std::optional<std::string> {
        auto found = request.find(name);
        if (found == request.end()) return std::nullopt;
        return std::string(found->value());
      };
      record.authorization = header(http::field::authorization);
      record.user_agent = header(http::field::user_agent);
      record.ticket_header = header("x-opencode-ticket");
      record.body = request.body();
      {
        std::lock_guard hold(lock);
        // Recorded before the upgrade test, so WebSocket handshakes are listed among the requests
        // too.
        seen.push_back(record);
      }
      if (websocket::is_upgrade(request)) {
        // The stream takes the TCP socket over, so `raw` is not used again and the coroutine ends
        // with the relay.
        auto socket = std::make_shared<Socket>(std::move(raw));
        auto [accept_error] = co_await socket->async_accept(request, asio::as_tuple(asio::use_awaitable));
        if (accept_error) co_return;
        {
          std::lock_guard hold(lock);
          // A socket counts as open only once its handshake has succeeded.
          sockets.insert(socket);
        }
        co_await relay(socket);
        co_return;
      }
      auto response = answer(request);
      auto [write_error, written] = co_await http::async_write(raw, response, asio::as_tuple(asio::use_awaitable));
      if (write_error) co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

PtyComputer::PtyComputer() : impl_(std::make_shared<Impl>()) {
  // Port 0 lets the system pick a free port; origin() reads the chosen one back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Spawned before the thread starts, because run() returns at once when the io_context has no
  // work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

// Stopping makes run() return without waiting for open connections. The join must follow, as
// destroying a joinable std::thread ends the process.
PtyComputer::~PtyComputer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string PtyComputer::origin() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void PtyComputer::ignore_closes() {
  std::lock_guard hold(impl_->lock);
  impl_->deaf_to_closes = true;
}

// Holds a single pending body: a second call before the next create replaces the first.
void PtyComputer::create_answer(Json body) {
  std::lock_guard hold(impl_->lock);
  impl_->next_create = std::move(body);
}

std::vector<PtyRequest> PtyComputer::requests() const {
  std::lock_guard hold(impl_->lock);
  return impl_->seen;
}

std::vector<std::string> PtyComputer::received() const {
  std::lock_guard hold(impl_->lock);
  return impl_->messages;
}

// `count` is the total since construction, not the number of new messages. Messages already there
// satisfy the wait at once; after ten seconds without enough of them it returns false.
bool PtyComputer::wait_received(std::size_t count) {
  std::unique_lock hold(impl_->lock);
  return impl_->changed.wait_for(hold, std::chrono::seconds(10), [&] { return impl_->messages.size() >= count; });
}

std::size_t PtyComputer::open_sockets() const {
  std::lock_guard hold(impl_->lock);
  return impl_->sockets.size();
}

// Returns true at once if no socket is open, even when none was ever opened, so wait for a sign of
// the connection before relying on it.
bool PtyComputer::wait_sockets_closed() {
  std::unique_lock hold(impl_->lock);
  return impl_->changed.wait_for(hold, std::chrono::seconds(10), [&] { return impl_->sockets.empty(); });
}

void PtyComputer::close_sockets() {
  // Posted because the streams are used on the server thread. The set is changed on that thread
  // alone, so the loop reads it without the lock.
  asio::post(impl_->io, [impl = impl_] {
    for (const auto& socket : impl->sockets)
      socket->async_close(websocket::close_code::normal, [](beast::error_code) {});
  });
}

}  // namespace vorn::standin
