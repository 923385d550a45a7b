/*
 * Runs a client WebSocket with Beast over either a plain or a TLS byte stream, chosen at run time
 * from the address. `connect` resolves, connects, completes TLS for wss and then the upgrade, all
 * under one timer, and hands back an object only when every step succeeded. After that `read` and
 * the send methods work on the same Beast stream, and failures come back as values: an `ended`
 * message or false.
 */
#include "net/websocket_client.hpp"

#include "core/url.hpp"
#include "net/byte_stream.hpp"
#include "net/tls_settings.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace vorn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// How long a close we sent waits for the peer's reply before the connection is simply ended.
constexpr std::chrono::seconds closing_limit{3};

// The run-time chosen byte stream as Beast's next layer.
struct Layer {
  std::unique_ptr<ByteStream> stream;
  using executor_type = ByteStream::executor_type;
  executor_type get_executor() { return stream->get_executor(); }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return stream->async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return stream->async_write_some(buffers, std::forward<Token>(token));
  }
};

// Beast finds this by argument-dependent lookup and calls it when one of its own time limits
// passes, so it must stay in the namespace of `Layer`.
void beast_close_socket(Layer& layer) { layer.stream->close(); }

template <class Handler>
void async_teardown(beast::role_type, Layer& layer, Handler&& handler) {
  layer.stream->close();
  // Posted, not called directly: a completion handler must not run inside the call that started
  // the operation.
  asio::post(layer.get_executor(), [h = std::forward<Handler>(handler)]() mutable { h(error_code{}); });
}

bool header_value_ok(const std::string& value) {
  // Unsigned, so that UTF-8 bytes above 127 pass; as negative chars they would count as below 32.
  // CR and LF are refused because they would end the header line.
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

}  // namespace

struct WebSocket::Impl {
  explicit Impl(Layer layer) : ws(std::move(layer)) {}
  websocket::stream<Layer> ws;
  beast::flat_buffer buffer;
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

asio::awaitable<std::expected<std::unique_ptr<WebSocket>, WsConnectFailure>> WebSocket::connect(
    asio::any_io_executor executor, std::string url, std::vector<HttpHeader> headers, std::chrono::milliseconds limit) {
  using Failure = std::unexpected<WsConnectFailure>;
  const auto parsed = parse_url(url);
  if (!parsed || (parsed->scheme != "ws" && parsed->scheme != "wss") || !parsed->host) co_return Failure(WsConnectFailure::bad_request);
  for (const auto& header : headers)
    if (!header_value_ok(header.value)) co_return Failure(WsConnectFailure::bad_request);
  const bool secure = parsed->scheme == "wss";
  std::string host = *parsed->host;
  // The resolver and the certificate check take a bare address: "[::1]" has 5 characters, and the
  // 3 from index 1 give "::1".
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  const std::string port = std::to_string(parsed->port.value_or(secure ? 443 : 80));
  const std::string target = parsed->path + (parsed->query ? "?" + *parsed->query : "");

  // Past the limit everything in flight is closed, so each step below fails and says so.
  auto timer = std::make_shared<asio::steady_timer>(executor, limit);
  auto expired = std::make_shared<bool>(false);
  tcp::socket socket(executor);
  // Once `socket` is moved into a stream, closing it no longer reaches the connection, so the
  // timer closes the stream through this pointer.
  ByteStream* stream_seen = nullptr;
  tcp::resolver resolver(executor);
  timer->async_wait([&, expired](error_code error) {
    if (error) return;
    *expired = true;
    resolver.cancel();
    error_code ignored;
    socket.close(ignored);
    if (stream_seen) stream_seen->close();
  });
  // A step cut short by the timer ends with an ordinary error, so the flag and not the error code
  // tells timed_out from refused.
  auto fail = [&] { return Failure(*expired ? WsConnectFailure::timed_out : WsConnectFailure::refused); };

  auto [resolve_error, found] = co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
  if (resolve_error || *expired) {
    timer->cancel();
    co_return fail();
  }
  auto [connect_error, ignored] = co_await asio::async_connect(socket, found, asio::as_tuple(asio::use_awaitable));
  if (connect_error || *expired) {
    timer->cancel();
    co_return fail();
  }
  std::unique_ptr<ByteStream> stream;
  if (secure) {
    // These settings may go at the end of this block: OpenSSL's connection object holds its own
    // reference to the context.
    auto tls = TlsSettings::create({});
    if (!tls) {
      timer->cancel();
      co_return Failure(WsConnectFailure::refused);
    }
    auto wrapped = tls_stream(std::move(socket), **tls, host);
    if (!wrapped) {
      timer->cancel();
      co_return Failure(WsConnectFailure::refused);
    }
    stream = std::move(*wrapped);
    stream_seen = stream.get();
    if (auto error = co_await stream->handshake(); error || *expired) {
      timer->cancel();
      co_return fail();
    }
  } else {
    stream = plain_stream(std::move(socket));
    stream_seen = stream.get();
  }
  auto impl = std::make_unique<Impl>(Layer{std::move(stream)});
  impl->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    // `set` replaces, so of two headers with the same name the later one is sent.
    for (const auto& header : headers) request.set(header.name, header.value);
  }));
  websocket::response_type answer;
  auto [handshake_error] = co_await impl->ws.async_handshake(answer, parsed->host_and_port(), target,
                                                             asio::as_tuple(asio::use_awaitable));
  timer->cancel();
  stream_seen = nullptr;
  // A declined upgrade is an error too, but `answer` still holds the server's status. If no answer
  // came, it keeps its default of 200 and the failure is reported by `fail`.
  if (handshake_error && !*expired &&
      (answer.result() == beast::http::status::unauthorized || answer.result() == beast::http::status::forbidden))
    co_return Failure(WsConnectFailure::not_authorised);
  if (handshake_error || *expired) co_return fail();
  // A peer that never answers our close must not hold the connection open.
  websocket::stream_base::timeout limits{closing_limit, websocket::stream_base::none(), false};
  // The first limit covers Beast's opening and closing handshakes, of which only the closing one
  // is still ahead. With no idle limit and no pings, a quiet connection stays open.
  impl->ws.set_option(limits);
  co_return std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

void WebSocket::limit(std::size_t message_bytes, std::size_t write_buffer_bytes) {
  impl_->ws.read_message_max(message_bytes);
  impl_->ws.write_buffer_bytes(write_buffer_bytes);
}

void WebSocket::on_control_frame(std::function<void()> seen) {
  // Beast calls this only while a read is in progress. Close frames are left out because `read`
  // reports them.
  impl_->ws.control_callback([seen = std::move(seen)](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close) seen();
  });
}

asio::awaitable<WsMessage> WebSocket::read() {
  // Beast appends to the buffer, so without this the previous message would precede the new one.
  impl_->buffer.clear();
  auto [error, read] = co_await impl_->ws.async_read(impl_->buffer, asio::as_tuple(asio::use_awaitable));
  WsMessage message;
  if (error) {
    if (error == websocket::error::closed) {
      const auto code = impl_->ws.reason().code;
      // Code 0 means the close frame carried none, reported as 1005. Other errors leave
      // `close_code` empty.
      message.close_code = code == websocket::close_code::none ? 1005 : static_cast<std::uint16_t>(code);
    }
    co_return message;
  }
  message.kind = impl_->ws.got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary;
  message.text = beast::buffers_to_string(impl_->buffer.data());
  co_return message;
}

namespace {

// The payload lives in the caller's frame, which awaits this.
asio::awaitable<bool> send_message(websocket::stream<Layer>& ws, bool text, const std::string& payload) {
  // The kind is a setting of the stream, not of one write, so sends must not overlap.
  ws.text(text);
  auto [error, written] = co_await ws.async_write(asio::buffer(payload), asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

}  // namespace

asio::awaitable<bool> WebSocket::send_text(const std::string& text) { return send_message(impl_->ws, true, text); }

asio::awaitable<bool> WebSocket::send_binary(const std::string& bytes) { return send_message(impl_->ws, false, bytes); }

asio::awaitable<void> WebSocket::close(std::optional<std::uint16_t> code) {
  websocket::close_reason reason;
  if (code) reason.code = *code;
  // Waits for the peer's reply, at most `closing_limit`; the outcome is dropped.
  co_await impl_->ws.async_close(reason, asio::as_tuple(asio::use_awaitable));
}

// Sends no close frame, so a pending `read` returns `ended` without a code and a pending send
// returns false.
void WebSocket::drop() { impl_->ws.next_layer().stream->close(); }

}  // namespace vorn
