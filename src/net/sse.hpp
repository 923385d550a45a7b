#pragma once
// Server-sent event streams: a line parser with no I/O that keeps the unfinished text of one
// connection between calls, so a stream may be handed over in pieces of any size.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct SseEvent {
  std::string event;  // "message" when the block names none
  std::string data;   // the block's data lines joined with "\n"
  bool operator==(const SseEvent&) const = default;
};

// Appends `chunk` to `pending` and returns every event it completed, in order.
std::vector<SseEvent> sse_parse(std::string& pending, std::string_view chunk);

// The body of one connection, piece by piece: bytes to text, text to events.
class SseReader {
 public:
  std::vector<SseEvent> feed(std::string_view bytes);
  // Bytes and text received but not yet part of an event.
  std::size_t pending_size() const { return bytes_.size() + text_.size(); }

 private:
  std::string bytes_;
  std::string text_;
};

}  // namespace vorn
