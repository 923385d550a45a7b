/*
 * Plays the server end of a WebSocket link that tests script from their own thread. The takeover
 * handler passes each matching socket to Impl::take, which logs the handshake and starts serve;
 * that coroutine either answers a queued refusal or accepts and then reads until the connection
 * ends. Outgoing messages go the other way: queue() posts them to the server's executor, where
 * drain writes them one by one. The mutex guards what both sides read, and the condition variable
 * wakes the wait_ calls whenever a connection is accepted, receives a message or ends.
 */
#include "standin/link_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vorn::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Reads bytes 1 to 4, highest byte first, after the kind in byte 0: 00 00 01 05 gives 261. A
// shorter message yields a number from the bytes it has, and 0 if it has only the kind. The cast
// to unsigned keeps bytes above 0x7f from being sign-extended over the higher bits.
std::uint32_t LinkMessage::id() const {
  std::uint32_t id = 0;
  for (std::size_t i = 1; i < 5 && i < bytes.size(); ++i) id = (id << 8) | static_cast<std::uint8_t>(bytes[i]);
  return id;
}

// The layout LinkMessage reads back: kind 2, id 261 and payload "hi" give the seven bytes 02 00 00
// 01 05 68 69.
std::string service_frame(std::uint8_t kind, std::uint32_t id, std::string_view payload) {
  std::string frame(1, static_cast<char>(kind));
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((id >> shift) & 0xff));
  frame.append(payload);
  return frame;
}

namespace {

struct Outgoing {
  enum class What { text, binary, ping, close } what;
  std::string bytes;
  std::uint16_t code = 0;
};

using Socket = websocket::stream<tcp::socket>;

struct Connection {
  std::shared_ptr<Socket> socket;
  std::deque<Outgoing> queue;  // reached on the server's thread only
  bool writing = false;
  std::vector<LinkMessage> received;
  // Stays empty while the connection is open and when it ends by an error other than a WebSocket
  // close.
  std::optional<std::uint16_t> close_from_app;
};

constexpr auto wait_limit = 20s;  // a safety net: a test that waits this long has failed

}  // namespace

struct LinkService::Impl : std::enable_shared_from_this<LinkService::Impl> {
  mutable std::mutex lock;
  std::condition_variable changed;
  std::deque<unsigned> refusals;
  std::vector<LinkHandshake> handshakes;
  // Connections are not removed when they end, so the size counts all accepted so far and back()
  // is the newest even after it has closed.
  std::vector<std::shared_ptr<Connection>> connections;
  std::size_t ended = 0;
  std::optional<asio::any_io_executor> executor;

  void take(tcp::socket raw, const Request& request) {
    std::optional<unsigned> refusal;
    {
      std::lock_guard hold(lock);
      handshakes.push_back({request.path, request.header("Authorization"), request.header("User-Agent")});
      // Kept for queue(), which needs the executor to post work from the test's thread.
      executor = raw.get_executor();
      if (!refusals.empty()) {
        refusal = refusals.front();
        refusals.pop_front();
      }
    }
    // The request has already been read off the socket, so async_accept cannot read it again; it
    // is rebuilt here as HTTP/1.1 and handed over.
    http::request<http::empty_body> head{http::verb::get, request.target, 11};
    for (const auto& [name, value] : request.headers) head.set(name, value);
    asio::co_spawn(raw.get_executor(), serve(std::move(raw), std::move(head), refusal), asio::detached);
  }

  asio::awaitable<void> serve(tcp::socket raw, http::request<http::empty_body> head, std::optional<unsigned> refusal) {
    // Keeps Impl alive while the coroutine is suspended, even if the LinkService has been
    // destroyed.
    auto self = shared_from_this();
    // A refused handshake is in the handshake log but never becomes a Connection, so accepted()
    // and ended() do not count it.
    if (refusal) {
      http::response<http::string_body> answer{static_cast<http::status>(*refusal), 11};
      answer.body() = R"({"detail":"refused"})";
      answer.prepare_payload();
      answer.keep_alive(false);
      co_await http::async_write(raw, answer, asio::as_tuple(asio::use_awaitable));
      boost::system::error_code ignored;
      raw.shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    auto connection = std::make_shared<Connection>();
    connection->socket = std::make_shared<Socket>(std::move(raw));
    auto [accept_error] = co_await connection->socket->async_accept(head, asio::as_tuple(asio::use_awaitable));
    if (accept_error) co_return;
    {
      std::lock_guard hold(lock);
      // Added only after the accept succeeded, so a test that returns from wait_accepted has a
      // connection its sends can go to.
      connections.push_back(connection);
      changed.notify_all();
    }
    for (;;) {
      // A fresh buffer for each message; a reused one would still hold the bytes of the message
      // before.
      beast::flat_buffer buffer;
      auto [error, read] = co_await connection->socket->async_read(buffer, asio::as_tuple(asio::use_awaitable));
      // Locked after the read completes and released at the end of each pass, so the mutex is
      // never held while the coroutine is suspended.
      std::lock_guard hold(lock);
      if (error) {
        // The code is the one received from the other side; a dropped connection counts as ended
        // but leaves close_from_app empty.
        if (error == websocket::error::closed) connection->close_from_app = connection->socket->reason().code;
        ++ended;
        changed.notify_all();
        co_return;
      }
      connection->received.push_back({connection->socket->got_text(), beast::buffers_to_string(buffer.data())});
      changed.notify_all();
    }
  }

  // On the server's thread: one write at a time, in the order queued.
  asio::awaitable<void> drain(std::shared_ptr<Connection> connection) {
    auto self = shared_from_this();
    connection->writing = true;
    // Checked again after each write, so messages queued while one was being written go out in the
    // same run.
    while (!connection->queue.empty()) {
      Outgoing next = std::move(connection->queue.front());
      connection->queue.pop_front();
      auto& socket = *connection->socket;
      switch (next.what) {
        case Outgoing::What::text:
        case Outgoing::What::binary:
          // The stream keeps its text or binary mode between writes, so it is set before each one.
          socket.text(next.what == Outgoing::What::text);
          // as_tuple returns the error as a value instead of throwing, and it is dropped here: the
          // end of a connection is reported by the read loop in serve.
          co_await socket.async_write(asio::buffer(next.bytes), asio::as_tuple(asio::use_awaitable));
          break;
        case Outgoing::What::ping:
          co_await socket.async_ping({}, asio::as_tuple(asio::use_awaitable));
          break;
        case Outgoing::What::close:
          co_await socket.async_close(websocket::close_reason(next.code), asio::as_tuple(asio::use_awaitable));
          break;
      }
    }
    connection->writing = false;
  }

  void queue(Outgoing message) {
    std::shared_ptr<Connection> connection;
    asio::any_io_executor target;
    {
      std::lock_guard hold(lock);
      // With no accepted connection yet the message is dropped, not kept for later, so tests call
      // wait_accepted before sending.
      if (connections.empty() || !executor) return;
      connection = connections.back();
      target = *executor;
    }
    // Connection's queue and writing flag have no lock; posting keeps them on the server's
    // executor. The connection is chosen before the post, so a newer one accepted meanwhile does
    // not get this message.
    asio::post(target, [self = shared_from_this(), connection, message = std::move(message)]() mutable {
      connection->queue.push_back(std::move(message));
      if (!connection->writing) asio::co_spawn(connection->socket->get_executor(), self->drain(connection), asio::detached);
    });
  }

  // The predicate runs with the lock held, so it must read the fields directly; calling a
  // LinkService method that locks would lock the mutex twice. It returns false if the limit passes
  // with the predicate still false.
  bool wait(const std::function<bool()>& ready) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, wait_limit, ready);
  }
};

LinkService::LinkService(Server& server) : impl_(std::make_shared<Impl>()) {
  server.takeover(
      [](const Request& request) {
        return request.method == "GET" && request.path.starts_with("/api/portal/agents/") &&
               request.path.ends_with("/mac-browser/link");
      },
      [impl = impl_](tcp::socket socket, const Request& request) { impl->take(std::move(socket), request); });
}

LinkService::~LinkService() = default;

void LinkService::refuse_next(unsigned status) {
  std::lock_guard hold(impl_->lock);
  // Statuses queue up: refusing with 401 and then 503 answers the next two handshakes in that
  // order, and the third is accepted again.
  impl_->refusals.push_back(status);
}

std::vector<LinkHandshake> LinkService::handshakes() const {
  std::lock_guard hold(impl_->lock);
  return impl_->handshakes;
}

std::size_t LinkService::accepted() const {
  std::lock_guard hold(impl_->lock);
  return impl_->connections.size();
}

std::size_t LinkService::ended() const {
  std::lock_guard hold(impl_->lock);
  return impl_->ended;
}

bool LinkService::wait_accepted(std::size_t count) {
  // Counts are totals since the start, not new events: to wait for a reconnect after one
  // connection, pass 2.
  return impl_->wait([&] { return impl_->connections.size() >= count; });
}

bool LinkService::wait_ended(std::size_t count) {
  return impl_->wait([&] { return impl_->ended >= count; });
}

void LinkService::send_text(std::string text) { impl_->queue({Outgoing::What::text, std::move(text)}); }

void LinkService::send_frame(std::uint8_t kind, std::uint32_t id, std::string payload) {
  impl_->queue({Outgoing::What::binary, service_frame(kind, id, payload)});
}

void LinkService::send_ping_frame() { impl_->queue({Outgoing::What::ping, {}}); }

void LinkService::close(std::uint16_t code) { impl_->queue({Outgoing::What::close, {}, code}); }

std::vector<LinkMessage> LinkService::received() const {
  std::lock_guard hold(impl_->lock);
  return impl_->connections.empty() ? std::vector<LinkMessage>{} : impl_->connections.back()->received;
}

std::optional<std::uint16_t> LinkService::close_from_app() const {
  std::lock_guard hold(impl_->lock);
  return impl_->connections.empty() ? std::nullopt : impl_->connections.back()->close_from_app;
}

bool LinkService::wait_received(const std::function<bool(const std::vector<LinkMessage>&)>& ready) {
  // Looks at the newest connection only, so messages from before a reconnect no longer count. The
  // caller's predicate runs under the lock and must use the vector it is given, not received().
  return impl_->wait([&] { return !impl_->connections.empty() && ready(impl_->connections.back()->received); });
}

}  // namespace vorn::standin
