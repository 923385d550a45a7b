/*
 * Turns the bytes of an event stream into events. `feed` collects raw bytes and passes on the text
 * that `take_utf8` takes from them; `sse_parse` then cuts that text at each empty line and reads
 * every finished block. The unfinished tail stays in `pending` for the next call.
 */
#include "net/sse.hpp"

#include "core/utf8.hpp"

namespace vorn {

namespace {

// Every CR LF and then every lone CR becomes LF, within this chunk alone.
std::string normalise_line_ends(std::string_view chunk) {
  std::string out;
  out.reserve(chunk.size());
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    if (chunk[i] != '\r') {
      out += chunk[i];
      continue;
    }
    out += '\n';
    if (i + 1 < chunk.size() && chunk[i + 1] == '\n') ++i;
  }
  return out;
}

// The event of one block, or nothing when the block carries no data line.
bool read_block(std::string_view block, SseEvent& out) {
  out.event = "message";
  std::vector<std::string_view> data;
  while (!block.empty()) {
    auto end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    if (line.empty() || line.front() == ':') continue;
    auto colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    // A line without a colon is a field name with an empty value, so a bare "data" still adds an
    // empty data line.
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "data") data.push_back(value);
    else if (field == "event") out.event = std::string(value);
  }
  // A block of comments alone, such as a keep-alive, yields no event.
  if (data.empty()) return false;
  out.data.clear();
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out.data += '\n';
    out.data += data[i];
  }
  return true;
}

}  // namespace

std::vector<SseEvent> sse_parse(std::string& pending, std::string_view chunk) {
  pending += normalise_line_ends(chunk);
  std::vector<SseEvent> events;
  std::size_t start = 0;
  for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n", start)) {
    SseEvent event;
    if (read_block(std::string_view(pending).substr(start, end - start), event)) events.push_back(std::move(event));
    // Steps over both LFs: "data: a\n\ndata: b" yields one event and leaves "data: b" pending.
    start = end + 2;
  }
  pending.erase(0, start);
  return events;
}

std::vector<SseEvent> SseReader::feed(std::string_view bytes) {
  bytes_ += bytes;
  return sse_parse(text_, take_utf8(bytes_));
}

}  // namespace vorn
