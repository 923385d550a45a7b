/*
 * Serves HTTP/1.1 on one background thread, with a coroutine per connection that reads requests in
 * a loop. Each request is first offered to the takeover handlers, which may carry the socket away;
 * otherwise a queued scripted reply, a registered route or a 404 answers it. The reply then
 * decides how it is written: whole, delayed, streamed, or broken in a chosen way. Requests and
 * counters are recorded under a mutex, so other threads can read them while the server runs.
 */
#include "standin/standin.hpp"

#include "standin/feed_writer.hpp"

#include "core/url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace vorn::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The head, then the made body piece by piece until it is whole or the client has gone.
asio::awaitable<void> write_made(tcp::socket& socket, const Reply& reply) {
  MadeBody& made = *reply.made;
  http::response<http::empty_body> response{static_cast<http::status>(reply.status), 11};
  for (const auto& [name, value] : reply.headers) response.set(name, value);
  // Exactly one framing is chosen: a Content-Length when the size is announced, otherwise chunked
  // encoding, which the loop below has to write by hand.
  if (made.announced) response.content_length(made.size);
  else response.chunked(true);
  response.keep_alive(false);
  std::ostringstream head;
  head << response.base();
  auto [head_error, head_written] = co_await asio::async_write(socket, asio::buffer(head.str()), asio::as_tuple(asio::use_awaitable));
  if (head_error) co_return;
  // One 64 KiB piece is sent again and again, so memory use does not grow with the body's size.
  const std::string piece(64 * 1024, made.fill);
  for (std::uint64_t left = made.size; left > 0;) {
    // The last piece takes what is left: 100000 bytes go out as 65536 and then 34464, which as
    // chunks are headed `10000` and `86a0` in hexadecimal.
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    std::ostringstream chunk_size;
    chunk_size << std::hex << size << "\r\n";
    const std::string before = made.announced ? std::string() : chunk_size.str();
    const std::string_view after = made.announced ? "" : "\r\n";
    const std::array<asio::const_buffer, 3> out{asio::buffer(before), asio::buffer(piece.data(), size), asio::buffer(after)};
    auto [error, written] = co_await asio::async_write(socket, out, asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    // Counted after the write succeeds and without the chunk framing, so a client that leaves
    // early leaves `sent` below `size`.
    made.sent += size;
    left -= size;
  }
  // A chunk of size zero ends a chunked body. For a body of zero bytes it is all that follows the
  // head.
  if (!made.announced) co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")), asio::as_tuple(asio::use_awaitable));
}

}  // namespace

// Names are compared without regard to case, and the first of several equal headers wins.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return value;
  return std::nullopt;
}

Json Request::json() const {
  auto value = parse_json_strict(body);
  return value ? *value : Json();
}

// The loop runs to the end, so the last of several equal keys wins, unlike in header().
std::optional<std::string> Request::query_value(std::string_view name) const {
  std::optional<std::string> found;
  for (auto& [key, value] : parse_query_pairs(query))
    if (key == name) found = value;
  return found;
}

Reply Reply::json(unsigned status, const Json& body) {
  return Reply{status, dump_compact(body), {{"Content-Type", "application/json"}}};
}

Reply Reply::detail(unsigned status, std::string_view detail) { return json(status, Json{{"detail", detail}}); }

Reply Reply::of(unsigned status, std::shared_ptr<MadeBody> made) {
  Reply reply;
  reply.status = status;
  reply.made = std::move(made);
  return reply;
}

// State shared by the server thread and the callers, with `lock` guarding the tables and records.
// Routes, scripts and counts are keyed by method and path; the query plays no part in the lookup.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex lock;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> scripted;
  std::map<std::pair<std::string, std::string>, std::size_t> counts;
  std::vector<Request> seen;
  std::size_t connection_count = 0;
  std::set<std::shared_ptr<tcp::socket>> open_sockets;
  std::vector<std::pair<std::function<bool(const Request&)>, Takeover>> takeovers;

  // The first matching entry in registration order wins. A taken-over request is counted and
  // recorded here because it never reaches answer(). The predicates run with the lock held, so
  // they must not call Server methods that lock it again; the handler is returned and runs after
  // the lock is released.
  Takeover takeover_for(const Request& request) {
    std::lock_guard hold(lock);
    for (const auto& [matches, handler] : takeovers)
      if (matches(request)) {
        ++counts[{request.method, request.path}];
        seen.push_back(request);
        return handler;
      }
    return {};
  }

  Reply answer(const Request& request) {
    auto key = std::pair{request.method, request.path};
    Route handler;
    {
      std::lock_guard hold(lock);
      // Counted before any reply is chosen, so requests that end in a 404 or a fault count as
      // well, and a handler that asks for the count finds its own request included.
      ++counts[key];
      seen.push_back(request);
      if (auto queued = scripted.find(key); queued != scripted.end() && !queued->second.empty()) {
        Reply reply = std::move(queued->second.front());
        queued->second.pop_front();
        return reply;
      }
      // The handler is copied out and called without the lock, so it may use the server's own
      // methods.
      if (auto found = routes.find(key); found != routes.end()) handler = found->second;
    }
    if (!handler) return Reply::detail(404, "Not Found");
    try {
      return handler(request);
    } catch (const std::exception& e) {
      // A handler that throws a std::exception becomes a 500 carrying its message, and the
      // connection goes on.
      return Reply::detail(500, std::string("stand-in: ") + e.what());
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
    // Lives as long as the connection, since a read can take in bytes of the next request.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raises Beast's default limit of 1 MiB for request bodies to 64 MiB; a larger one is a read
      // error and closes the connection.
      parser.body_limit(64 * 1024 * 1024);
      auto [read_error, read] = co_await http::async_read(*socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (read_error) break;
      auto& message = parser.get();
      Request request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      auto question = request.target.find('?');
      // Without a '?' the position is npos and the whole target becomes the path. `/a?b=1` splits
      // into `/a` and `b=1`.
      request.path = request.target.substr(0, question);
      if (question != std::string::npos) request.query = request.target.substr(question + 1);
      for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
      request.body = message.body();
      // Asked before answer(), so a takeover has priority over scripts and routes, and a script
      // for the same path stays queued.
      if (auto handler = takeover_for(request)) {
        {
          std::lock_guard hold(lock);
          open_sockets.erase(socket);
        }
        handler(std::move(*socket), request);
        co_return;
      }
      Reply reply = answer(request);

      asio::steady_timer timer(co_await asio::this_coro::executor);
      if (reply.fault == Reply::Fault::stall) {
        // A deadline that never comes keeps the connection open and silent until the server stops.
        timer.expires_at(asio::steady_timer::time_point::max());
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        break;
      }
      // Tested before the delay, so a hang-up happens at once even if the reply has one.
      if (reply.fault == Reply::Fault::hang_up) break;
      // Waiting on a timer suspends this connection only; a sleep would hold up every other one on
      // the same thread.
      if (reply.delay.count() > 0) {
        timer.expires_after(reply.delay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      // Feeds and made bodies are handled before the faults below, so cut_head, garbled and cut
      // have no effect on them. Both end the connection afterwards.
      if (reply.feed) {
        co_await write_feed(socket, reply);
        break;
      }
      if (reply.made) {
        co_await write_made(*socket, reply);
        break;
      }
      http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
      // set() replaces an earlier field, so of two reply headers with the same name the last one
      // is sent.
      for (const auto& [name, value] : reply.headers) response.set(name, value);
      response.keep_alive(message.keep_alive());
      if (reply.fault == Reply::Fault::cut_head || reply.fault == Reply::Fault::garbled) {
        std::ostringstream head;
        head << response.base();
        const std::string text =
            reply.fault == Reply::Fault::garbled ? std::string("VORN?? not a status line\r\n\r\n") : head.str().substr(0, head.str().size() / 2);
        co_await asio::async_write(*socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        break;
      }
      if (reply.fault == Reply::Fault::cut) {
        response.body() = reply.body.substr(0, reply.body.size() / 2);
        // Announces one byte more than the full body, so that even an empty body arrives short. A
        // body of 10 bytes sends 5 and announces 11.
        response.content_length(reply.body.size() + 1);
        co_await http::async_write(*socket, response, asio::as_tuple(asio::use_awaitable));
        break;
      }
      response.body() = reply.body;
      response.prepare_payload();
      auto [write_error, written] = co_await http::async_write(*socket, response, asio::as_tuple(asio::use_awaitable));
      if (write_error || !message.keep_alive()) break;
    }
    boost::system::error_code ignored;
    // The client may already have gone, so errors from closing are dropped instead of thrown.
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
    std::lock_guard hold(lock);
    open_sockets.erase(socket);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      auto [error] = co_await acceptor.async_accept(*socket, asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      {
        std::lock_guard hold(lock);
        // Counted on accept, before any request is read: three requests over one kept-alive
        // connection add one here and three to the request counts.
        ++connection_count;
        open_sockets.insert(socket);
      }
      asio::co_spawn(io, serve(socket), asio::detached);
    }
  }
};

Server::Server() : impl_(std::make_shared<Impl>()) {
  tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(local.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(local);
  impl_->acceptor.listen();
  // The accept loop must be queued before the thread starts, or run() could find no work and
  // return. The thread's copy of the pointer keeps the state alive while it runs.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

Server::~Server() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void Server::route(std::string method, std::string path, Route handler) {
  std::lock_guard hold(impl_->lock);
  // Registering the same method and path again replaces the earlier handler.
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void Server::takeover(std::function<bool(const Request&)> matches, Takeover handler) {
  std::lock_guard hold(impl_->lock);
  impl_->takeovers.emplace_back(std::move(matches), std::move(handler));
}

void Server::script(std::string method, std::string path, Reply reply) {
  std::lock_guard hold(impl_->lock);
  // Replies queue up per method and path and are used one per request, in order; once they run out
  // the route answers again. A path without a route can be scripted too.
  impl_->scripted[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

std::size_t Server::count(std::string_view method, std::string_view path) const {
  std::lock_guard hold(impl_->lock);
  // Looks up with find, because operator[] would add an entry for a path that was never requested.
  auto found = impl_->counts.find({std::string(method), std::string(path)});
  return found == impl_->counts.end() ? 0 : found->second;
}

std::size_t Server::connections() const {
  std::lock_guard hold(impl_->lock);
  return impl_->connection_count;
}

std::vector<Request> Server::requests() const {
  // Returns a copy made under the lock, so the caller's list does not change as further requests
  // arrive.
  std::lock_guard hold(impl_->lock);
  return impl_->seen;
}

}  // namespace vorn::standin
