/*
 * Carries ByteStream reads and writes straight over a TCP socket with no encryption; the stream
 * owns that socket until release_socket moves it out to the caller.
 */
#include "net/byte_stream.hpp"

namespace vorn {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class PlainByteStream final : public ByteStream {
 public:
  explicit PlainByteStream(tcp::socket socket) : socket_(std::move(socket)) {}
  executor_type get_executor() override { return socket_.get_executor(); }
  void close() override {
    boost::system::error_code ignored;
    // Both error codes are dropped: shutdown fails when the peer has already gone, and the close
    // must still run.
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
  asio::awaitable<boost::system::error_code> handshake() override { co_return boost::system::error_code(); }
  // The move leaves a closed socket behind, so a read or write started here afterwards fails.
  std::optional<tcp::socket> release_socket() override { return std::move(socket_); }
  int native_handle() override { return socket_.native_handle(); }

 protected:
  void read_some(asio::mutable_buffer buffer, Handler handler) override {
    socket_.async_read_some(buffer, std::move(handler));
  }
  void write_some(asio::const_buffer buffer, Handler handler) override {
    socket_.async_write_some(buffer, std::move(handler));
  }

 private:
  tcp::socket socket_;
};

}  // namespace

std::unique_ptr<ByteStream> plain_stream(tcp::socket socket) {
  return std::make_unique<PlainByteStream>(std::move(socket));
}

}  // namespace vorn
