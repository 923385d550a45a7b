#pragma once
// A project computer's terminal side on a server of its own (127.0.0.1, ephemeral port): creating
// a terminal, its connect ticket, and the terminal's WebSocket, which answers each text message
// "x" with "out:x", sends a binary message for "binary" and closes for "bye".
#include "core/json.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::standin {

struct PtyRequest {
  std::string method;
  std::string target;
  std::optional<std::string> authorization;
  std::optional<std::string> user_agent;
  std::optional<std::string> ticket_header;
  std::string body;
};

class PtyComputer {
 public:
  PtyComputer();
  ~PtyComputer();
  PtyComputer(const PtyComputer&) = delete;
  PtyComputer& operator=(const PtyComputer&) = delete;

  std::string origin() const;  // http://127.0.0.1:PORT
  // The next create answers this body (default {"data": {"id": "pty1"}}).
  void create_answer(Json body);
  // Terminal sockets opened from now on read frames but answer nothing, not even a close; a close
  // they receive is recorded as the message "close-frame".
  void ignore_closes();
  std::vector<PtyRequest> requests() const;
  // Messages the terminal sockets received, in order.
  std::vector<std::string> received() const;
  bool wait_received(std::size_t count);
  std::size_t open_sockets() const;
  bool wait_sockets_closed();
  // Closes every terminal socket from the computer's side.
  void close_sockets();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::standin
