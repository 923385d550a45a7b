#include "core/utf8.hpp"

namespace vorn {

namespace {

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

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
    do ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  }
  return std::string(text.substr(0, at));
}

}  // namespace vorn
