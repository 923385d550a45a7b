/*
 * Builds and reads the link's messages without touching a connection. Binary frames are joined and
 * split at a fixed header size, while control texts and request payloads share one strict object
 * reader that turns bad JSON into nothing. A frame read here only borrows its message, so the
 * message must outlive it.
 */
#include "link/link_frame.hpp"

#include "core/json_depth.hpp"
#include "core/utf8.hpp"

namespace vorn {

namespace {

// Deeply nested values cost recursion when copied; no request of the link nests this far.
constexpr std::size_t nesting_limit = 128;

std::optional<Json> read_object(std::string_view text) {
  // The depth is measured on the raw text, before any nested value is built.
  if (nested_deeper_than(text, nesting_limit)) return std::nullopt;
  auto value = parse_json_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::string link_frame(std::uint8_t kind, std::uint32_t id, std::string_view payload) {
  std::string frame;
  frame.reserve(link_header_bytes + payload.size());
  frame.push_back(static_cast<char>(kind));
  // Highest byte first: id 258 goes out as 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((id >> shift) & 0xff));
  frame.append(payload);
  return frame;
}

std::optional<LinkFrame> read_link_frame(std::string_view message) {
  if (message.size() < link_header_bytes) return std::nullopt;
  LinkFrame frame;
  frame.kind = static_cast<std::uint8_t>(message[0]);
  // The cast to unsigned keeps a byte such as 0xff from widening to a negative number and setting
  // all the higher bits of the id.
  for (std::size_t i = 1; i < link_header_bytes; ++i)
    frame.id = (frame.id << 8) | static_cast<std::uint8_t>(message[i]);
  frame.payload = message.substr(link_header_bytes);
  return frame;
}

std::optional<LinkControl> read_link_control(std::string_view text) {
  auto object = read_object(text);
  if (!object) return std::nullopt;
  LinkControl control;
  // A member that is absent or of the wrong type stays empty without spoiling the others, and so
  // does a peer word other than these two.
  if (auto ping = object->find("ping"); ping != object->end() && ping->is_number_integer()) control.ping = *ping;
  if (auto browser = object->find("browser"); browser != object->end() && browser->is_boolean())
    control.browser = browser->get<bool>();
  if (auto files = object->find("files"); files != object->end() && files->is_boolean())
    control.files = files->get<bool>();
  if (auto peer = object->find("peer"); peer != object->end() && peer->is_string()) {
    if (*peer == "here") control.peer_here = true;
    if (*peer == "gone") control.peer_here = false;
  }
  return control;
}

std::string link_pong(const Json& number) { return dump_compact(Json{{"pong", number}}); }

std::optional<Json> read_link_request(std::string_view payload) { return read_object(payload); }

Json link_failure_answer(std::string_view text) {
  if (text.empty()) return Json{{"error", "failed"}};
  return Json{{"error", first_characters(utf8_lossy(text), 500)}};
}

}  // namespace vorn
