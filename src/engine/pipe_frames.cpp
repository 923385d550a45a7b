/*
 * Cuts the bytes read from the pipe into NUL-terminated JSON messages and builds the command
 * frames written to it. An unfinished frame stays in the buffer between calls.
 */
#include "engine/pipe_frames.hpp"

#include "core/json_depth.hpp"

#include <algorithm>
#include <vector>

namespace vorn::engine {

std::optional<Json> parse_frame(std::string_view text) { return parse_json_lenient(text, max_frame_depth); }

bool split_frames(FrameBuffer& buffer, std::string_view bytes, std::deque<PipeMessage>& out) {
  buffer.bytes.append(bytes);
  std::string_view all = buffer.bytes;
  std::vector<std::string_view> frames;
  std::size_t consumed = 0;
  bool oversized = false;
  for (;;) {
    // Starts past bytes already searched in earlier calls and past frames already cut in this one.
    std::size_t nul = all.find('\0', std::max(buffer.scanned, consumed));
    if (nul == std::string_view::npos) break;
    std::string_view frame = all.substr(consumed, nul - consumed);
    if (frame.size() > buffer.limit) oversized = true;
    frames.push_back(frame);
    consumed = nul + 1;
  }
  // Sizes are checked before anything is parsed; a frame of exactly the limit passes.
  if (oversized || all.size() - consumed > buffer.limit) {
    out.emplace_back(FramingFailure{});
    return false;
  }
  bool sound = true;
  for (auto frame : frames) {
    auto value = parse_frame(frame);
    if (!value) {
      out.emplace_back(FramingFailure{});
      sound = false;
      break;
    }
    out.emplace_back(std::move(*value));
  }
  // The frames are views into this buffer, so it may shrink only after they are parsed. What
  // remains holds no NUL, hence all of it counts as scanned.
  buffer.bytes.erase(0, consumed);
  buffer.scanned = buffer.bytes.size();
  return sound;
}

std::string command_frame(std::uint64_t id, std::string_view method, const Json& params, const std::string* session_id) {
  Json message = Json::object();
  message["id"] = id;
  message["method"] = method;
  message["params"] = params.is_object() ? params : Json::object();
  if (session_id) message["sessionId"] = *session_id;
  // Invalid UTF-8 is replaced instead of throwing, and control characters are escaped, so the only
  // NUL is the terminator.
  std::string frame = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  frame.push_back('\0');
  return frame;
}

}  // namespace vorn::engine
