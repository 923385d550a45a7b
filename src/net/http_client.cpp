/*
 * Sends HTTP/1.1 requests over pooled plain or TLS connections, directly or through an HTTP proxy.
 * An address becomes a Route, begin takes an idle connection for its pool key or makes a new one,
 * and attempt writes the request and reads the answer's head. send then collects the whole body,
 * while open hands the connection to an HttpStream whose caller takes it in pieces. Reads and
 * writes run on the connection's strand; the pool is shared behind a mutex. A connection returns
 * to it only after its body was read to the end and keep-alive holds.
 */
#include "net/http_client.hpp"

#include "core/utf8.hpp"

#include <sys/socket.h>

#include <cerrno>

#include "config/app_identity.hpp"
#include "core/encoding.hpp"
#include "core/on_strand.hpp"
#include "core/url.hpp"
#include "net/byte_stream.hpp"
#include "net/tls_settings.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vorn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t max_idle_per_origin = 16;
constexpr std::size_t piece_size = 64 * 1024;

// Compares names without regard to case. When a header is repeated, the first value wins.
std::optional<std::string> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  auto wanted = lower_ascii(name);
  for (const auto& h : headers)
    if (lower_ascii(h.name) == wanted) return h.value;
  return std::nullopt;
}

// One end of a request: where to connect and how to name it there.
struct Endpoint {
  std::string scheme;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;  // host[:port] as the Host header carries it
  std::string target;       // path and query
  std::string userinfo;     // proxies only: "user:password", decoded
};

// Nothing unless the address is http or https and has a host. An https address with no port, no
// path and the query "b=1" gives port "443" and target "/?b=1".
std::optional<Endpoint> read_endpoint(std::string_view address) {
  auto url = parse_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) return std::nullopt;
  Endpoint end;
  end.scheme = url->scheme;
  end.host = *url->host;
  // An IPv6 host is written in brackets, which the resolver does not take; host_header is built
  // from the URL itself and is not affected.
  if (end.host.front() == '[') end.host = end.host.substr(1, end.host.size() - 2);
  end.port = url->port ? std::to_string(*url->port) : (url->scheme == "https" ? "443" : "80");
  end.host_header = url->host_and_port();
  end.target = url->path.empty() ? "/" : url->path;
  if (url->query) end.target += "?" + *url->query;
  if (!url->username.empty() || !url->password.empty())
    end.userinfo = url->username + ":" + url->password;  // percent-decoding of proxy credentials is rare; sent as written
  return end;
}

// pool_key says which requests may share a connection: those with the same target scheme, host and
// port, and the same proxy host and port.
struct Route {
  Endpoint target;
  std::optional<Endpoint> proxy;
  std::string pool_key;
};

// stream is null until open_connection succeeds, which is how attempt knows that it must connect
// first. The buffer belongs with the stream because a read may take in more bytes than the parser
// used, and the next read has to start with those.
struct PooledConnection {
  explicit PooledConnection(asio::any_io_executor executor) : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  std::unique_ptr<ByteStream> stream;
  beast::flat_buffer buffer;
};

using Parser = http::response_parser<http::buffer_body>;

// Ends whatever the exchange is waiting on once the deadline passes. Lives on the connection's
// strand, as does everything it touches.
class Watchdog : public std::enable_shared_from_this<Watchdog> {
 public:
  explicit Watchdog(asio::strand<asio::any_io_executor> strand) : timer_(strand) {}

  // Without a deadline the timer is not started and fired() stays false. The handler owns a
  // reference to the watchdog, so the object outlives a pending wait.
  void arm(std::optional<Clock::time_point> at) {
    if (!at) return;
    timer_.expires_at(*at);
    timer_.async_wait([self = shared_from_this()](error_code error) {
      // The timer may have expired with its handler already queued when disarm is called.
      // Cancelling can't stop that handler, so active_ has to.
      if (error || !self->active_) return;
      // Set before anything is cancelled or closed, so the operation that fails because of it
      // finds fired() true and reports a timeout instead of a drop.
      self->fired_ = true;
      if (self->resolver_) self->resolver_->cancel();
      if (self->socket_) {
        error_code ignored;
        self->socket_->close(ignored);
      }
      if (self->stream_) self->stream_->close();
    });
  }
  void disarm() {
    active_ = false;
    timer_.cancel();
  }
  bool fired() const { return fired_; }
  // Names what the exchange is waiting on now and forgets what was named before. The pointers are
  // borrowed: clear or replace them before the object is moved or destroyed while the timer can
  // still fire.
  void watch(tcp::resolver* resolver, tcp::socket* socket, ByteStream* stream) {
    resolver_ = resolver;
    socket_ = socket;
    stream_ = stream;
  }

 private:
  asio::steady_timer timer_;
  bool active_ = true;
  bool fired_ = false;
  tcp::resolver* resolver_ = nullptr;
  tcp::socket* socket_ = nullptr;
  ByteStream* stream_ = nullptr;
};

HttpError failure(HttpFailure kind, const error_code& error) { return HttpError{kind, error.message()}; }

}  // namespace

std::string network_error_text(const HttpError& error) {
  switch (error.kind) {
    case HttpFailure::timed_out:
      return "Vorn didn't answer in time";
    case HttpFailure::no_connection:
      return "couldn't connect to Vorn: check the address and your network";
    case HttpFailure::dropped:
      break;
  }
  return "The connection to Vorn dropped: check your network and try again";
}

std::optional<std::string> HttpResponse::header(std::string_view name) const { return find_header(headers, name); }

// Exchanges hold this by shared pointer, so a request under way survives the destruction of its
// HttpClient.
struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  asio::any_io_executor executor;
  HttpClientOptions options;
  std::shared_ptr<TlsSettings> tls;
  // Guards idle alone. The options and TLS settings are filled in before the client is handed out
  // and only read afterwards.
  std::mutex pool_lock;
  // Holds only connections that no exchange is using: take_idle removes one, give_back puts it in
  // again.
  std::map<std::string, std::vector<std::shared_ptr<PooledConnection>>> idle;
  std::atomic<std::uint64_t> opened{0};

  // The newest idle connection the server has not closed meanwhile: one it closed would take a
  // request and answer nothing, and only GET and HEAD may then be sent again.
  std::shared_ptr<PooledConnection> take_idle(const std::string& key) {
    std::lock_guard hold(pool_lock);
    auto found = idle.find(key);
    while (found != idle.end() && !found->second.empty()) {
      auto conn = std::move(found->second.back());
      found->second.pop_back();
      // A connection that fails the test has already left the list and is released here; the loop
      // goes on with the next older one.
      if (still_open(*conn)) return conn;
    }
    return nullptr;
  }

  static bool still_open(PooledConnection& conn) {
    if (!conn.stream) return false;
    char byte;
    // MSG_PEEK leaves a waiting byte in place, and MSG_DONTWAIT keeps the call from blocking while
    // pool_lock is held. A result of 0 means that the server closed its end; 1 means that bytes
    // came which no request asked for.
    const ssize_t peeked = ::recv(conn.stream->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Nothing waiting is the healthy case; an end, an error or stray bytes all retire it.
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  void give_back(const std::string& key, std::shared_ptr<PooledConnection> conn) {
    std::lock_guard hold(pool_lock);
    auto& list = idle[key];
    // With 16 already idle under this key the connection is not kept, and closes when its last
    // owner lets go.
    if (list.size() < max_idle_per_origin) list.push_back(std::move(conn));
  }

  std::expected<Route, HttpError> route_for(const std::string& address) const {
    auto target = read_endpoint(address);
    if (!target) return std::unexpected(HttpError{HttpFailure::no_connection, "not an http(s) address"});
    Route route{*target, std::nullopt, target->scheme + "://" + target->host_header};
    if (auto proxy = proxy_for(options.proxy, target->scheme, target->host)) {
      // An address without a scheme names a plain HTTP proxy, as curl reads it.
      std::string written = proxy->find("://") == std::string::npos ? "http://" + *proxy : *proxy;
      auto end = read_endpoint(written);
      // This is the scheme of the hop to the proxy. An https target is still served through a
      // plain HTTP proxy, by a tunnel; a proxy that must itself be reached over TLS is refused.
      if (!end || end->scheme != "http")
        return std::unexpected(HttpError{HttpFailure::no_connection, "unsupported proxy address"});
      route.proxy = *end;
      // A proxy at p:3128 adds " via p:3128", so a connection made through it is not given to a
      // direct request for the same origin.
      route.pool_key += " via " + end->host_header;
    }
    return route;
  }
};

namespace {

struct Head {
  std::shared_ptr<PooledConnection> conn;
  std::shared_ptr<Parser> parser;
};

// Holds either a head or an error; retry matters only beside an error.
struct Attempt {
  HttpResult<Head> head;
  bool retry = false;  // a reused connection had gone away before the answer began
  std::shared_ptr<Watchdog> watchdog;  // still armed when the body is read next
};

std::vector<HttpHeader> headers_of(const Parser& parser) {
  std::vector<HttpHeader> out;
  for (const auto& field : parser.get()) out.push_back({std::string(field.name_string()), std::string(field.value())});
  return out;
}

// Resolves, connects, opens a tunnel when one is needed and does the TLS handshake, pointing the
// watchdog at each step's object in turn. conn.stream is set only at the very end, so after a
// failure it is still null.
asio::awaitable<std::expected<void, HttpError>> open_connection(std::shared_ptr<HttpClient::Impl> client,
                                                                 PooledConnection& conn, const Route& route,
                                                                 Watchdog& watchdog) {
  // With a proxy, it is the proxy's name that is resolved and connected to. The target's name
  // travels in the CONNECT or in the request itself.
  const Endpoint& hop = route.proxy ? *route.proxy : route.target;
  auto timed = [&](const error_code& error) {
    return failure(watchdog.fired() ? HttpFailure::timed_out : HttpFailure::no_connection, error);
  };
  tcp::resolver resolver(conn.strand);
  watchdog.watch(&resolver, nullptr, nullptr);
  auto [resolve_error, found] = co_await resolver.async_resolve(hop.host, hop.port, asio::as_tuple(asio::use_awaitable));
  // The deadline can pass just as a step succeeds. Then there is no error to report although
  // fired() is true, so timed_out takes its place and the exchange stops here.
  if (resolve_error || watchdog.fired()) co_return std::unexpected(timed(resolve_error ? resolve_error : asio::error::timed_out));
  tcp::socket socket(conn.strand);
  watchdog.watch(nullptr, &socket, nullptr);
  auto [connect_error, ignored] = co_await asio::async_connect(socket, found, asio::as_tuple(asio::use_awaitable));
  if (connect_error || watchdog.fired()) co_return std::unexpected(timed(connect_error ? connect_error : asio::error::timed_out));
  error_code no_delay_error;
  socket.set_option(tcp::no_delay(true), no_delay_error);
  // The socket is about to be moved into a stream, so the watchdog must let go of its address
  // first.
  watchdog.watch(nullptr, nullptr, nullptr);
  // Counted as soon as TCP is connected, so a connection whose tunnel or handshake then fails is
  // counted too.
  client->opened.fetch_add(1);

  std::unique_ptr<ByteStream> stream;
  if (route.proxy && route.target.scheme == "https") {
    // A tunnel through the proxy; TLS then runs end to end inside it.
    auto tunnel = plain_stream(std::move(socket));
    watchdog.watch(nullptr, nullptr, tunnel.get());
    http::request<http::empty_body> connect{http::verb::connect, route.target.host_header, 11};
    connect.set(http::field::host, route.target.host_header);
    connect.set(http::field::user_agent, client->options.user_agent);
    if (!route.proxy->userinfo.empty())
      connect.set(http::field::proxy_authorization, "Basic " + base64_encode(route.proxy->userinfo));
    auto [write_error, written] = co_await http::async_write(*tunnel, connect, asio::as_tuple(asio::use_awaitable));
    if (write_error) co_return std::unexpected(timed(write_error));
    http::response_parser<http::empty_body> answer;
    // Tells the parser to expect no body: after a successful CONNECT, what follows the head
    // belongs to the tunnel.
    answer.skip(true);
    auto [read_error, read] =
        co_await http::async_read_header(*tunnel, conn.buffer, answer, asio::as_tuple(asio::use_awaitable));
    if (read_error) co_return std::unexpected(timed(read_error));
    // Integer division leaves the first digit of the status: 200 gives 2 and passes, 407 gives 4
    // and ends the attempt.
    if (answer.get().result_int() / 100 != 2)
      co_return std::unexpected(HttpError{HttpFailure::no_connection,
                                          "proxy refused the tunnel: " + std::to_string(answer.get().result_int())});
    // Takes the connection out of the plain stream, so that the TLS stream made below can own it
    // once the tunnel object is gone.
    socket = std::move(*tunnel->release_socket());
  }
  if (route.target.scheme == "https") {
    auto tls = tls_stream(std::move(socket), *client->tls, route.target.host);
    if (!tls) co_return std::unexpected(timed(tls.error()));
    stream = std::move(*tls);
    watchdog.watch(nullptr, nullptr, stream.get());
    // A failed handshake is reported as no_connection, like the earlier steps, because the request
    // has not been sent yet.
    if (auto error = co_await stream->handshake(); error || watchdog.fired())
      co_return std::unexpected(timed(error ? error : asio::error::timed_out));
  } else {
    stream = plain_stream(std::move(socket));
  }
  conn.stream = std::move(stream);
  co_return std::expected<void, HttpError>();
}

// One try on one connection, up to the answer's head. Runs on the connection's strand.
asio::awaitable<Attempt> attempt(std::shared_ptr<HttpClient::Impl> client, std::shared_ptr<PooledConnection> conn,
                                 const Route& route, const HttpRequest& request,
                                 std::shared_ptr<Watchdog> watchdog, bool reused) {
  // Used once the connection stands, so an error here means dropped and not no_connection, unless
  // the deadline caused it.
  auto dropped = [&](const error_code& error) {
    return failure(watchdog->fired() ? HttpFailure::timed_out : HttpFailure::dropped, error);
  };
  if (!conn->stream) {
    if (auto opened = co_await open_connection(client, *conn, route, *watchdog); !opened)
      co_return Attempt{std::unexpected(opened.error())};
  }
  watchdog->watch(nullptr, nullptr, conn->stream.get());

  bool through_proxy = route.proxy && route.target.scheme == "http";
  // A plain http request through a proxy must carry the full address in its request line, since
  // that tells the proxy where to forward it. On a direct or tunnelled connection the path and
  // query are enough.
  std::string target = through_proxy ? "http://" + route.target.host_header + route.target.target : route.target.target;
  http::request<http::string_body> message;
  message.version(11);
  message.method_string(request.method);
  message.target(target);
  message.set(http::field::host, route.target.host_header);
  message.set(http::field::user_agent, client->options.user_agent);
  message.set(http::field::accept, "*/*");
  // For an https target the proxy's credentials went out with the CONNECT. Adding them here would
  // send them on to the target.
  if (through_proxy && !route.proxy->userinfo.empty())
    message.set(http::field::proxy_authorization, "Basic " + base64_encode(route.proxy->userinfo));
  // set replaces a field of the same name, so the caller's headers override the defaults above,
  // and a name given twice keeps its last value.
  for (const auto& h : request.headers) message.set(h.name, h.value);
  if (request.body) message.body() = *request.body;
  // Has to follow the body, because it works out the Content-Length from it.
  message.prepare_payload();

  auto [write_error, written] = co_await http::async_write(*conn->stream, message, asio::as_tuple(asio::use_awaitable));
  // A failed write on a pooled connection may only mean that the server closed it while it was
  // idle, so begin is told that a retry is possible. A new connection or a passed deadline rules
  // that out.
  if (write_error) co_return Attempt{std::unexpected(dropped(write_error)), reused && !watchdog->fired()};

  auto parser = std::make_shared<Parser>();
  parser->header_limit(64 * 1024);
  // Beast limits the size of an answer's body by default, which would make large downloads fail.
  parser->body_limit(boost::none);
  // An answer to HEAD may announce a length but has no body; without this the parser would wait
  // for bytes that never come.
  if (request.method == "HEAD") parser->skip(true);
  auto before = conn->buffer.size();
  auto [read_error, read] =
      co_await http::async_read_header(*conn->stream, conn->buffer, *parser, asio::as_tuple(asio::use_awaitable));
  if (read_error) {
    // Only complete silence counts as a stale connection. Bytes already in the buffer, or a head
    // that had begun, show that the server was answering, and then a retry is not offered.
    bool nothing_came = before == 0 && parser->got_some() == false;
    co_return Attempt{std::unexpected(dropped(read_error)), reused && nothing_came && !watchdog->fired()};
  }
  co_return Attempt{Head{conn, parser}};
}

// Reads the next piece of the body into `out`; true once the body is complete.
// Reads what has arrived (at least one byte of body, or the end), not a full buffer: streamed
// answers must pass each piece on as soon as it comes.
asio::awaitable<std::expected<bool, error_code>> read_piece(PooledConnection& conn, Parser& parser, std::string& out) {
  std::size_t start = out.size();
  // Beast reads only as much as the buffer already holds room for (512 bytes at the least): without
  // room for a whole piece, a large body arrives in hundreds of thousands of small reads.
  if (conn.buffer.capacity() < piece_size) conn.buffer.reserve(piece_size);
  // A read may bring only chunk framing and no body bytes, so the loop goes on until out has grown
  // or the body has ended.
  while (!parser.is_done() && out.size() == start) {
    // Room without zero-filling it: the parser writes what arrives and the rest is cut off below,
    // and a streamed answer's pieces are often a hundred bytes against this 64 KiB.
    out.resize_and_overwrite(start + piece_size, [](char*, std::size_t size) { return size; });
    parser.get().body().data = out.data() + start;
    parser.get().body().size = piece_size;
    auto [error, read] =
        co_await http::async_read_some(*conn.stream, conn.buffer, parser, asio::as_tuple(asio::use_awaitable));
    // The parser lowers size by what it wrote. If out held 10 bytes and 100 arrive, size is 65436
    // and out is cut to 10 + 65536 - 65436 = 110.
    out.resize(start + piece_size - parser.get().body().size);
    // Says only that the room provided is used up, which is a normal end for one read.
    if (error == http::error::need_buffer) error = {};
    if (error) co_return std::unexpected(error);
  }
  // The end can come together with new bytes, so callers have to use the piece as well as the
  // flag.
  co_return parser.is_done();
}

// Whole body on the strand, then the connection goes back to the pool when it may be reused.
asio::awaitable<HttpResult<HttpResponse>> finish_whole(std::shared_ptr<HttpClient::Impl> client, Head head,
                                                      std::string pool_key, std::shared_ptr<Watchdog> watchdog) {
  HttpResponse response;
  response.status = head.parser->get().result_int();
  response.headers = headers_of(*head.parser);
  while (true) {
    auto done = co_await read_piece(*head.conn, *head.parser, response.body);
    // The deadline may pass just as a read completes. The watchdog has then closed the stream, so
    // the exchange counts as timed out even though done holds a value.
    if (!done || watchdog->fired()) {
      watchdog->disarm();
      head.conn->stream->close();
      co_return std::unexpected(
          failure(watchdog->fired() ? HttpFailure::timed_out : HttpFailure::dropped,
                  done ? error_code(asio::error::timed_out) : done.error()));
    }
    if (*done) break;
  }
  // Must come before give_back: a watchdog still armed could close the connection while another
  // exchange is using it.
  watchdog->disarm();
  // The body has been read to its end here, so the next answer starts cleanly on this connection.
  // Without keep-alive it is simply released.
  if (head.parser->keep_alive()) client->give_back(pool_key, std::move(head.conn));
  co_return response;
}

// Turns a thrown std::exception into a dropped failure, so that callers have just the HttpResult
// to check.
template <class T>
asio::awaitable<HttpResult<T>> guarded(asio::awaitable<HttpResult<T>> work) {
  try {
    co_return co_await std::move(work);
  } catch (const std::exception& e) {
    co_return std::unexpected(HttpError{HttpFailure::dropped, e.what()});
  }
}

asio::awaitable<Attempt> guarded_attempt(std::shared_ptr<HttpClient::Impl> client, std::shared_ptr<PooledConnection> conn,
                                         const Route& route, const HttpRequest& request,
                                         std::optional<Clock::time_point> deadline, bool reused, bool whole) {
  auto watchdog = std::make_shared<Watchdog>(conn->strand);
  watchdog->arm(deadline);
  try {
    auto result = co_await attempt(client, conn, route, request, watchdog, reused);
    // A failed try leaves the connection in an unknown state, so it is closed and not pooled. The
    // stream is null when opening it was what failed.
    if (!result.head) {
      watchdog->disarm();
      if (conn->stream) conn->stream->close();
    } else if (!whole) {
      // For a streamed answer the deadline covers only the way to the head; the body may take
      // longer. For a whole answer the watchdog stays armed and goes on into finish_whole.
      watchdog->disarm();
    }
    result.watchdog = watchdog;
    co_return result;
  } catch (const std::exception& e) {
    watchdog->disarm();
    co_return Attempt{std::unexpected(HttpError{HttpFailure::dropped, e.what()})};
  }
}

}  // namespace

struct HttpStream::Impl {
  std::shared_ptr<HttpClient::Impl> client;
  std::string pool_key;
  Head head;
  unsigned status = 0;
  std::vector<HttpHeader> headers;
  // True once the connection has been closed or given back. From then on neither a read nor the
  // destructor may touch it, as another exchange may own it.
  bool finished = false;
};

HttpStream::HttpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// With part of the body unread the connection can't be reused: the rest would be taken for the
// start of the next answer.
HttpStream::~HttpStream() {
  if (!impl_ || impl_->finished) return;
  // Closing must happen on the connection's own strand.
  auto conn = impl_->head.conn;
  // The posted handler owns the connection, which keeps it alive until the strand gets to it,
  // after this object is gone.
  asio::post(conn->strand, [conn] { conn->stream->close(); });
}

unsigned HttpStream::status() const { return impl_->status; }
const std::vector<HttpHeader>& HttpStream::headers() const { return impl_->headers; }
std::optional<std::string> HttpStream::header(std::string_view name) const { return find_header(impl_->headers, name); }

std::optional<std::uint64_t> HttpStream::announced_length() const {
  // The head's own figure, whatever of the body has been read since.
  auto length = impl_->head.parser->content_length();
  // Absent when the answer gives no Content-Length, as with a chunked body.
  if (!length) return std::nullopt;
  return *length;
}

// An empty string means that the body is over, and so does a call after the end or after a
// failure. The last bytes come back as an ordinary piece, so the end may show only on the
// following call. The stream must outlive the wait, because the coroutine refers to its state.
asio::awaitable<HttpResult<std::string>> HttpStream::next(std::optional<std::chrono::milliseconds> idle_limit) {
  if (impl_->finished) co_return std::string();
  Impl& impl = *impl_;
  auto conn = impl.head.conn;
  auto piece = [&impl, conn, idle_limit]() -> asio::awaitable<HttpResult<std::string>> {
    auto watchdog = std::make_shared<Watchdog>(conn->strand);
    watchdog->watch(nullptr, nullptr, conn->stream.get());
    // Each call has a watchdog of its own, so the limit applies to one wait and not to the whole
    // body: with a limit of 30 seconds, three pieces that take 20 seconds each all pass.
    if (idle_limit) watchdog->arm(Clock::now() + *idle_limit);
    std::string out;
    auto done = co_await read_piece(*conn, *impl.head.parser, out);
    watchdog->disarm();
    if (!done) {
      conn->stream->close();
      impl.finished = true;
      co_return std::unexpected(failure(watchdog->fired() ? HttpFailure::timed_out : HttpFailure::dropped, done.error()));
    }
    if (*done) {
      impl.finished = true;
      if (impl.head.parser->keep_alive()) impl.client->give_back(impl.pool_key, conn);
      else conn->stream->close();
    }
    co_return out;
  };
  co_return co_await on_strand(conn->strand, guarded(piece()));
}

// Passes the body to the sink piece by piece, reading on only when the sink is done, so a slow
// sink slows the reading. True means that the body was delivered to its end. False means that the
// sink declined a piece; the stream then stays unfinished and its destructor closes the
// connection. Unlike next, it sets no idle limit.
asio::awaitable<HttpResult<bool>> HttpStream::relay(PieceSink sink) {
  if (impl_->finished) co_return true;
  Impl& impl = *impl_;
  auto conn = impl.head.conn;
  auto pump = [&impl, conn, &sink]() -> asio::awaitable<HttpResult<bool>> {
    std::string piece;
    while (true) {
      // read_piece appends, so the previous piece has to go first.
      piece.clear();
      auto done = co_await read_piece(*conn, *impl.head.parser, piece);
      if (!done) {
        conn->stream->close();
        impl.finished = true;
        co_return std::unexpected(failure(HttpFailure::dropped, done.error()));
      }
      // The last read may bring only the end of the body; the sink is not called for an empty
      // piece.
      if (!piece.empty() && !co_await sink(piece)) co_return false;
      if (*done) {
        impl.finished = true;
        if (impl.head.parser->keep_alive()) impl.client->give_back(impl.pool_key, conn);
        else conn->stream->close();
        co_return true;
      }
    }
  };
  co_return co_await on_strand(conn->strand, guarded(pump()));
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(asio::any_io_executor executor,
                                                                          HttpClientOptions options) {
  // The one step that can fail here; its error text is handed to the caller.
  auto tls = TlsSettings::create(options.test_authorities);
  if (!tls) return std::unexpected(tls.error());
  auto impl = std::make_shared<Impl>();
  impl->executor = std::move(executor);
  impl->options = std::move(options);
  impl->tls = std::move(*tls);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

// Shares the options and TLS settings but starts with an empty pool and a count of its own,
// because a pooled connection is tied to a strand of the executor it was made on.
std::shared_ptr<HttpClient> HttpClient::on_executor(asio::any_io_executor executor) const {
  auto impl = std::make_shared<Impl>();
  impl->executor = std::move(executor);
  impl->options = impl_->options;
  impl->tls = impl_->tls;
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

std::uint64_t HttpClient::connections_opened() const { return impl_->opened.load(); }

namespace {

bool safe_to_repeat(std::string_view method) { return method == "GET" || method == "HEAD"; }

// Picks a connection (an idle one first) and runs the exchange up to the answer's head; a reused
// connection that the server had already closed is replaced by a new one once (GET and HEAD only).
asio::awaitable<HttpResult<std::pair<Head, std::shared_ptr<Watchdog>>>> begin(std::shared_ptr<HttpClient::Impl> client,
                                                                              const Route& route,
                                                                              const HttpRequest& request, bool whole) {
  // The request's own limit takes the place of the client's deadline. With neither set, the
  // exchange may wait without end.
  auto limit = request.time_limit ? request.time_limit : client->options.deadline;
  std::optional<Clock::time_point> deadline;
  // Fixed once as a point in time, so a second try gets only what the first one left over.
  if (limit) deadline = Clock::now() + *limit;
  auto conn = client->take_idle(route.pool_key);
  bool reused = conn != nullptr;
  // Runs at most twice: the second turn has reused false, and attempt then asks for no retry.
  for (;;) {
    if (!conn) conn = std::make_shared<PooledConnection>(client->executor);
    auto result =
        co_await on_strand(conn->strand, guarded_attempt(client, conn, route, request, deadline, reused, whole));
    if (result.head) co_return std::pair{std::move(*result.head), result.watchdog};
    // A request that was written may have been acted on even though no answer came; only one
    // that is safe to repeat goes out again.
    if (!result.retry || !safe_to_repeat(request.method)) co_return std::unexpected(result.head.error());
    // The second try opens a new connection instead of asking the pool again, where another idle
    // one might be just as stale.
    conn.reset();
    reused = false;
  }
}

}  // namespace

asio::awaitable<HttpResult<HttpResponse>> HttpClient::send(HttpRequest request) {
  auto client = impl_;
  auto route = client->route_for(request.url);
  if (!route) co_return std::unexpected(route.error());
  // The last argument keeps the deadline running through the body, so the limit covers the whole
  // exchange.
  auto head = co_await guarded(begin(client, *route, request, true));
  if (!head) co_return std::unexpected(head.error());
  // Copied first because the next statement moves the head away while it still needs the strand.
  auto conn = head->first.conn;
  co_return co_await on_strand(conn->strand,
                               guarded(finish_whole(client, std::move(head->first), route->pool_key, head->second)));
}

asio::awaitable<HttpResult<std::unique_ptr<HttpStream>>> HttpClient::open(HttpRequest request) {
  auto client = impl_;
  auto route = client->route_for(request.url);
  if (!route) co_return std::unexpected(route.error());
  // With false the deadline ends at the head, and the body is left to the stream's reader.
  auto head = co_await guarded(begin(client, *route, request, false));
  if (!head) co_return std::unexpected(head.error());
  auto impl = std::make_unique<HttpStream::Impl>();
  impl->client = client;
  impl->pool_key = route->pool_key;
  // Status and headers are taken from the parser before the head is moved into the stream.
  impl->status = head->first.parser->get().result_int();
  impl->headers = headers_of(*head->first.parser);
  impl->head = std::move(head->first);
  co_return std::make_unique<HttpStream>(std::move(impl));
}

// Ends the process when the client can't be made, so the result is never null.
std::shared_ptr<HttpClient> http_client(asio::any_io_executor executor) {
  auto client = HttpClient::create(std::move(executor));
  if (!client) {
    std::fputs("http client\n", stderr);
    std::abort();
  }
  return *client;
}

// Has no default deadline, which suits answers that stay open long. A request's own time_limit
// still applies.
std::expected<std::shared_ptr<HttpClient>, std::string> stream_client(asio::any_io_executor executor) {
  return HttpClient::create(std::move(executor), HttpClientOptions{.deadline = std::nullopt});
}

}  // namespace vorn
