#pragma once
// A connected byte stream whose kind (plain TCP or TLS) is decided at run time, so that the HTTP
// framing is compiled once for both. Reads and writes move at most the first non-empty buffer,
// which is what the "some" operations promise.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

  virtual ~ByteStream() = default;
  virtual executor_type get_executor() = 0;
  // Ends the connection at once; every pending operation completes with an error.
  virtual void close() = 0;
  // The TLS handshake; nothing to do on a plain connection.
  virtual boost::asio::awaitable<boost::system::error_code> handshake() = 0;
  // The connection itself, taken back from a plain stream (to start TLS through a proxy tunnel).
  virtual std::optional<boost::asio::ip::tcp::socket> release_socket() = 0;
  // The underlying socket's descriptor, for looking at an idle connection without reading it.
  virtual int native_handle() = 0;

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer first) { read_some(first, Handler(std::move(handler))); },
        token, first_buffer<boost::asio::mutable_buffer>(buffers));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::const_buffer first) { write_some(first, Handler(std::move(handler))); },
        token, first_buffer<boost::asio::const_buffer>(buffers));
  }

 protected:
  virtual void read_some(boost::asio::mutable_buffer buffer, Handler handler) = 0;
  virtual void write_some(boost::asio::const_buffer buffer, Handler handler) = 0;

 private:
  template <class Buffer, class Buffers>
  static Buffer first_buffer(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
      if (Buffer piece(*it); piece.size() > 0) return piece;
    return Buffer();
  }
};

// A plain TCP connection.
std::unique_ptr<ByteStream> plain_stream(boost::asio::ip::tcp::socket socket);

class TlsSettings;
// TLS over an open connection, ready for its handshake: SNI (names only) and the server's name or
// address checked against its certificate, which must chain to one of the client's trusted roots.
std::expected<std::unique_ptr<ByteStream>, boost::system::error_code> tls_stream(boost::asio::ip::tcp::socket socket,
                                                                                const TlsSettings& settings,
                                                                                const std::string& host);

}  // namespace vorn
