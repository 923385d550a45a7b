#pragma once
// Client WebSocket connections (ws and wss) for long-lived relays. The framing lives in one
// source; this header stays light. A connection must be used from one strand at a time: at most
// one read and one send (or close) in flight together.
#include "net/http_client.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

enum class WsConnectFailure {
  bad_request,  // the address or a header cannot be sent
  timed_out,    // not established within the limit
  refused,      // no connection, TLS or the handshake failed
  not_authorised,  // the server answered the handshake with 401 or 403
};

struct WsMessage {
  enum class Kind { text, binary, ended };  // ended: close, end of stream or error
  Kind kind = Kind::ended;
  std::string text;  // the payload of a text or binary message
  std::optional<std::uint16_t> close_code;  // a close from the peer (1005 when it named none)
};

class WebSocket {
 public:
  // Connects, completes TLS (the carried roots) and the handshake within `limit`.
  static boost::asio::awaitable<std::expected<std::unique_ptr<WebSocket>, WsConnectFailure>> connect(
      boost::asio::any_io_executor executor, std::string url, std::vector<HttpHeader> headers,
      std::chrono::milliseconds limit);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Larger incoming messages end the connection; `write_buffer` sizes the outgoing frames.
  void limit(std::size_t message_bytes, std::size_t write_buffer_bytes);
  // Called for every ping and pong frame received (they are answered here and never read).
  void on_control_frame(std::function<void()> seen);

  boost::asio::awaitable<WsMessage> read();
  // The text or bytes must outlive the wait.
  boost::asio::awaitable<bool> send_text(const std::string& text);
  boost::asio::awaitable<bool> send_binary(const std::string& bytes);
  // Sends a close message (without a code when none is given); a read in flight then ends.
  boost::asio::awaitable<void> close(std::optional<std::uint16_t> code = 1000);
  // Ends the connection at once; whatever is in flight fails.
  void drop();

  struct Impl;

 private:
  explicit WebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
