#include "workspace/terminal_text.hpp"

#include "core/utf8.hpp"

#include <cstddef>
#include <utility>

namespace vorn {
namespace {

constexpr std::string_view mark = "\xEF\xBF\xBD";  // U+FFFD

// The length of the character starting at `at` of valid UTF-8 text, and whether it is shown.
std::pair<std::size_t, bool> look_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {1, (byte >= 0x20 && byte != 0x7F) || byte == '\t' || byte == '\n' || byte == '\r' ||
                                  byte == 0x07 || byte == 0x1B};
  const std::size_t length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  const std::string_view character = text.substr(at, length);
  const bool c1_control = byte == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
  return {length, !c1_control && character != mark};
}

}  // namespace

std::string shown_output(std::string_view bytes) {
  const std::string text = utf8_lossy(bytes);
  std::string shown;
  shown.reserve(text.size());
  std::size_t kept_from = 0;  // the start of the shown characters not yet copied
  bool in_run = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto [length, is_shown] = look_at(text, at);
    if (!is_shown) {
      shown.append(text, kept_from, at - kept_from);
      if (!in_run) shown += mark;
      kept_from = at + length;
    }
    in_run = !is_shown;
    at += length;
  }
  shown.append(text, kept_from, text.size() - kept_from);
  return shown;
}

}  // namespace vorn
