#include "net/sse.hpp"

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
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "data") data.push_back(value);
    else if (field == "event") out.event = std::string(value);
  }
  if (data.empty()) return false;
  out.data.clear();
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out.data += '\n';
    out.data += data[i];
  }
  return true;
}

// Length of the UTF-8 sequence that starts with `lead`; 0 when no sequence starts with it.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may follow the lead byte at position `index` of its sequence (over-long forms,
// surrogates and code points above U+10FFFF are refused at the second byte).
bool continues(unsigned char lead, std::size_t index, unsigned char byte) {
  if (index == 1) {
    if (lead == 0xE0) return byte >= 0xA0 && byte <= 0xBF;
    if (lead == 0xED) return byte >= 0x80 && byte <= 0x9F;
    if (lead == 0xF0) return byte >= 0x90 && byte <= 0xBF;
    if (lead == 0xF4) return byte >= 0x80 && byte <= 0x8F;
  }
  return byte >= 0x80 && byte <= 0xBF;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

std::vector<SseEvent> sse_parse(std::string& pending, std::string_view chunk) {
  pending += normalise_line_ends(chunk);
  std::vector<SseEvent> events;
  std::size_t start = 0;
  for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n", start)) {
    SseEvent event;
    if (read_block(std::string_view(pending).substr(start, end - start), event)) events.push_back(std::move(event));
    start = end + 2;
  }
  pending.erase(0, start);
  return events;
}

std::string take_utf8(std::string& bytes) {
  std::string text;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = sequence_length(lead);
    if (length == 0) {
      text += replacement;
      ++at;
      continue;
    }
    std::size_t good = 1;
    while (good < length && at + good < bytes.size() &&
           continues(lead, good, static_cast<unsigned char>(bytes[at + good])))
      ++good;
    if (good == length) {
      text.append(bytes, at, length);
      at += length;
    } else if (at + good == bytes.size()) {
      break;  // cut by the end of the piece: the next one may complete it
    } else {
      text += replacement;
      at += good;
    }
  }
  bytes.erase(0, at);
  return text;
}

std::vector<SseEvent> SseReader::feed(std::string_view bytes) {
  bytes_ += bytes;
  return sse_parse(text_, take_utf8(bytes_));
}

}  // namespace vorn
