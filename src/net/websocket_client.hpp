#pragma once
// Client WebSocket connections (ws and wss) for long-lived relays. The framing lives in one
// source; this header stays light. A connection must be used from one strand at a time: at most
// one read and one send (or close) in flight together.
#include "net/http_client.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

enum class WsConnectFailure {
  bad_request,  // the address or a header cannot be sent
  timed_out,    // not established within the limit
  refused,      // no connection, TLS or the handshake failed
};

struct WsMessage {
  enum class Kind { text, other, ended };  // other: binary, ping, pong; ended: close, end or error
  Kind kind = Kind::ended;
  std::string text;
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

  boost::asio::awaitable<WsMessage> read();
  boost::asio::awaitable<bool> send_text(std::string text);
  // Sends a close message; a read in flight then ends.
  boost::asio::awaitable<void> close();
  // Ends the connection at once; whatever is in flight fails.
  void drop();

  struct Impl;

 private:
  explicit WebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
