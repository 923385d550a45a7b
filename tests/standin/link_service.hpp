#pragma once
// The service's end of the link: the WebSocket route /api/portal/agents/{agent}/mac-browser/link.
// Tests script it (refuse handshakes, send control messages and frames, ping, close with a code)
// and read what the application sent, per connection, in order.
#include "standin/standin.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::standin {

struct LinkMessage {
  bool text = false;
  std::string bytes;
  std::uint8_t kind() const { return bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[0]); }
  std::uint32_t id() const;
  std::string payload() const { return bytes.size() < 5 ? std::string() : bytes.substr(5); }
};

struct LinkHandshake {
  std::string path;
  std::optional<std::string> authorization;
  std::optional<std::string> user_agent;
};

class LinkService {
 public:
  explicit LinkService(Server& server);
  ~LinkService();
  LinkService(const LinkService&) = delete;
  LinkService& operator=(const LinkService&) = delete;

  static std::string path(const std::string& agent) { return "/api/portal/agents/" + agent + "/mac-browser/link"; }

  // The next handshake is answered with this HTTP status instead of being accepted.
  void refuse_next(unsigned status);
  std::vector<LinkHandshake> handshakes() const;  // refused ones too
  std::size_t accepted() const;
  std::size_t ended() const;  // accepted connections that have ended since
  bool wait_accepted(std::size_t count);
  bool wait_ended(std::size_t count);

  // To the newest connection.
  void send_text(std::string text);
  void send_frame(std::uint8_t kind, std::uint32_t id, std::string payload);
  void send_ping_frame();
  void close(std::uint16_t code);

  // What the application sent on the newest connection, and how it closed (0: a close without a code).
  std::vector<LinkMessage> received() const;
  std::optional<std::uint16_t> close_from_app() const;
  bool wait_received(const std::function<bool(const std::vector<LinkMessage>&)>& ready);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A binary frame as the service would send it.
std::string service_frame(std::uint8_t kind, std::uint32_t id, std::string_view payload);

}  // namespace vorn::standin
