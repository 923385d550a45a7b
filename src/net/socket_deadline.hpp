#pragma once
// A time limit on one socket's operations that needs no second coroutine to race them: when it
// passes, the socket's pending operations are cancelled (they end with operation_aborted) and
// `passed` tells that apart from any other failure. Its timer runs on the socket's executor, so on
// a connection's strand it never leaves that strand.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace vorn {

class SocketDeadline {
 public:
  SocketDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration after);
  // Stops watching: a timer that fires later touches nothing.
  ~SocketDeadline();
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  bool passed() const { return watch_->passed; }

 private:
  struct Watch {
    bool watching = true;
    bool passed = false;
  };
  boost::asio::steady_timer timer_;
  std::shared_ptr<Watch> watch_;
};

}  // namespace vorn
