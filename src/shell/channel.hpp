#pragma once
// The command channel's message format, kept apart from WebKit so it can be checked on its own.
// The bridge's relay sends one JSON text {"key", "name", "args"}; every answer goes back as one
// envelope text, {"ok": true, "value"} or {"ok": false, "error"}, which the page always resolves.
#include "core/json.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vorn::shell {

// Large enough for the biggest upload the interface sends as Base64, small enough to refuse
// anything that could only be an attempt to exhaust memory.
inline constexpr std::size_t max_channel_message_bytes = std::size_t{256} << 20;

struct ChannelMessage {
  std::string name;
  Json args;
};

// The refusal sentence when the text is too large, not the relay's shape, or lacks the key.
std::expected<ChannelMessage, std::string> read_channel_message(std::string_view text, std::string_view key);

std::string ok_envelope(const Json& value);
std::string failure_envelope(const Json& error);

// The channel key: 16 bytes of the operating system's entropy as 20 Z85 characters.
std::expected<std::string, std::string> make_channel_key();

}  // namespace vorn::shell
