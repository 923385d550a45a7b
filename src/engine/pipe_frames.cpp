#include "engine/pipe_frames.hpp"

#include <algorithm>
#include <vector>

namespace vorn::engine {

namespace {

// Nesting depth of a JSON text, counted outside strings; a cheap guard before parsing, since
// copies of a parsed value recurse once per level.
bool depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<Json> parse_frame(std::string_view text) {
  if (!depth_within(text, max_frame_depth)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool split_frames(FrameBuffer& buffer, std::string_view bytes, std::deque<PipeMessage>& out) {
  buffer.bytes.append(bytes);
  std::string_view all = buffer.bytes;
  std::vector<std::string_view> frames;
  std::size_t consumed = 0;
  bool oversized = false;
  for (;;) {
    std::size_t nul = all.find('\0', std::max(buffer.scanned, consumed));
    if (nul == std::string_view::npos) break;
    std::string_view frame = all.substr(consumed, nul - consumed);
    if (frame.size() > max_frame_bytes) oversized = true;
    frames.push_back(frame);
    consumed = nul + 1;
  }
  if (oversized || all.size() - consumed > max_frame_bytes) {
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
  std::string frame = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  frame.push_back('\0');
  return frame;
}

}  // namespace vorn::engine
