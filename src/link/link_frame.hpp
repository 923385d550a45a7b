#pragma once
// The link's wire format: binary frames (kind byte, big-endian request id, payload) and the text
// control messages of the service. Readers here do no I/O and never fail loudly: malformed input
// is ignored, as the service expects.
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

namespace link_kind {
// From the service.
inline constexpr std::uint8_t open = 1;
inline constexpr std::uint8_t input = 2;
inline constexpr std::uint8_t input_end = 3;
inline constexpr std::uint8_t input_end_alt = 5;
// From this computer.
inline constexpr std::uint8_t data = 2;
inline constexpr std::uint8_t end = 3;
inline constexpr std::uint8_t answer = 4;
inline constexpr std::uint8_t refused = 5;
}  // namespace link_kind

inline constexpr std::size_t link_header_bytes = 5;
inline constexpr std::size_t link_data_frame_bytes = 65'536;

struct LinkFrame {
  std::uint8_t kind = 0;
  std::uint32_t id = 0;
  std::string_view payload;  // points into the message read
};

std::string link_frame(std::uint8_t kind, std::uint32_t id, std::string_view payload);
// Nothing for a message shorter than the header.
std::optional<LinkFrame> read_link_frame(std::string_view message);

// What one text message from the service says; each member is read on its own.
struct LinkControl {
  std::optional<Json> ping;  // the integer to echo, exactly as received
  std::optional<bool> browser;
  std::optional<bool> files;
  std::optional<bool> peer_here;  // "here" or "gone"
};

// Nothing when the text is not a JSON object.
std::optional<LinkControl> read_link_control(std::string_view text);
std::string link_pong(const Json& number);

// The request of an open frame: a JSON object, or nothing (answered "unknown request").
std::optional<Json> read_link_request(std::string_view payload);

// {"error": text} of a routing failure: the first 500 characters, "failed" when empty.
Json link_failure_answer(std::string_view text);

}  // namespace vorn
