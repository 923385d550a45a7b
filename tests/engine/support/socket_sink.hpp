#pragma once
// Takes every WebSocket upgrade the fixture site gets and keeps what came through it: the
// address each upgrade asked for and every message sent over it.
#include "standin/standin.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn::testing {

class SocketSink {
 public:
  explicit SocketSink(standin::Server& server);
  ~SocketSink();
  SocketSink(const SocketSink&) = delete;
  SocketSink& operator=(const SocketSink&) = delete;

  std::vector<std::string> upgrades() const;  // path and query of each, in arrival order
  std::vector<std::string> messages() const;
  // Calls `seen` on the server's thread with each upgrade's path and query as it arrives.
  void on_upgrade(std::function<void(const std::string&)> seen);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::testing
