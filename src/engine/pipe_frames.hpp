#pragma once
// The DevTools pipe's framing: each message is one JSON text followed by a NUL byte. The reader
// keeps how far it has searched, so a frame arriving over many reads is scanned once.
#include "core/json.hpp"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <variant>

namespace vorn::engine {

// Largest frame, complete or still unterminated; one byte more breaks the pipe's framing.
inline constexpr std::size_t max_frame_bytes = 64 * 1024 * 1024;
// Deeper JSON than Chrome ever writes is taken as broken framing rather than parsed.
inline constexpr std::size_t max_frame_depth = 1000;

struct FrameBuffer {
  std::string bytes;
  std::size_t scanned = 0;
  std::size_t limit = max_frame_bytes;  // tests check the boundary on a small one
};

// What the pipe reader hands the engine: a parsed message, the marker that framing broke, or the
// end of the pipe (after every message read before it).
struct FramingFailure {};
struct PipeEnded {};
using PipeMessage = std::variant<Json, FramingFailure, PipeEnded>;

// One frame's text (without its NUL) as JSON; nothing when it is not valid JSON or too deep.
std::optional<Json> parse_frame(std::string_view text);

// Appends the bytes, splits off every complete frame and queues it parsed. On an oversized frame
// (queued frames of this call discarded) or an unparseable one (the frames before it kept), the
// failure marker is queued and the result is false; the reader must then stop.
bool split_frames(FrameBuffer& buffer, std::string_view bytes, std::deque<PipeMessage>& out);

// The command frame: {"id", "method", "params"[, "sessionId"]} and its NUL.
std::string command_frame(std::uint64_t id, std::string_view method, const Json& params,
                          const std::string* session_id = nullptr);

}  // namespace vorn::engine
