#pragma once
// What the link task hands on and what it publishes. The link frames, routes and cancels; the
// work a request asks for is done behind `LinkHost`, one object per running link.
#include "core/json.hpp"
#include "core/locked.hpp"
#include "linkops/link_ops.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

enum class LinkSend { sent, gave_up, closed };

// One request stream as its operation sees it. Everything it sends goes out in order, after the
// frames it sent before; once the stream is cancelled (the assistant left, the link dropped)
// nothing more of it reaches the wire.
class RequestStream {
 public:
  virtual ~RequestStream() = default;
  virtual std::uint32_t id() const = 0;
  virtual boost::asio::awaitable<LinkSend> send(std::uint8_t kind, std::string payload) = 0;
  // The next input frame in arrival order; nothing once input ended or the stream was cancelled.
  virtual boost::asio::awaitable<std::optional<std::string>> next_input() = 0;
  virtual bool cancelled() const = 0;
};

// The answer frame: one compact JSON value.
boost::asio::awaitable<LinkSend> link_send_json(RequestStream& stream, const Json& value);
// Data frames of at most 65,536 bytes; false when a frame was not sent. Empty bytes send nothing.
boost::asio::awaitable<bool> link_send_bytes(RequestStream& stream, std::string_view bytes);

// Success, or a plain failure text that the link answers as {"error": text}.
using LinkOpResult = std::expected<void, std::string>;

class LinkHost {
 public:
  virtual ~LinkHost() = default;
  // Runs the operation; it sends its own answers on the stream. The link sends the end frame.
  virtual boost::asio::awaitable<LinkOpResult> handle_link_request(std::shared_ptr<RequestStream> stream,
                                                                  LinkRequest request) = 0;
  // The assistant's side went away: whatever runs for it is released.
  virtual void link_peer_gone() = 0;
  // The service switched a feature ("browser" or "files") for this computer.
  virtual void link_switch(std::string_view feature, bool on) = 0;
};

enum class LinkProblem : std::uint8_t { signed_out = 0, not_allowed = 1, turned_off = 2, none = 255 };

struct LinkStatus {
  LinkProblem problem = LinkProblem::none;
  bool connected = false;
  bool assistant_here = false;
};

// Written only by the link task; read by the status and the refresh.
using LinkState = Locked<LinkStatus>;

}  // namespace vorn
