#include "net/socket_deadline.hpp"

namespace vorn {

SocketDeadline::SocketDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration after)
    : timer_(socket.get_executor()), watch_(std::make_shared<Watch>()) {
  timer_.expires_after(after);
  // The socket is only touched while this object lives; both run on the socket's executor.
  timer_.async_wait([watch = watch_, &socket](boost::system::error_code error) {
    if (error || !watch->watching) return;
    watch->passed = true;
    boost::system::error_code ignored;
    socket.cancel(ignored);
  });
}

SocketDeadline::~SocketDeadline() {
  watch_->watching = false;
  timer_.cancel();
}

}  // namespace vorn
