#include "core/utf8.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vorn {
namespace {

// Length of the valid UTF-8 sequence at `pos`, or the length of its longest invalid prefix
// (at least 1) negated.
int sequence_length(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = byte(pos);
  if (lead < 0x80) return 1;
  int need;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return -i;
    std::uint8_t b = byte(pos + i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return -i;
  }
  return need + 1;
}

// The White_Space code point encoded at `pos`, as its byte length, or 0.
std::size_t space_length(std::string_view s, std::size_t pos) {
  auto c = static_cast<std::uint8_t>(s[pos]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Every other space starts with one of these lead bytes; most text never reaches the table.
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  auto rest = s.substr(pos);
  auto starts = [&](std::string_view p) { return rest.substr(0, p.size()) == p; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") ||
      starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
    return 3;
  if (rest.size() >= 3 && starts("\xE2\x80") && static_cast<std::uint8_t>(rest[2]) >= 0x80 &&
      static_cast<std::uint8_t>(rest[2]) <= 0x8A)
    return 3;  // U+2000 to U+200A
  return 0;
}

std::size_t char_length_at(std::string_view s, std::size_t pos) {
  int length = sequence_length(s, pos);
  return static_cast<std::size_t>(length > 0 ? length : 1);
}

// Where the run of ASCII bytes starting at `pos` ends, eight bytes at a time.
std::size_t ascii_run_end(std::string_view s, std::size_t pos) {
  while (pos + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + pos, 8);
    if (word & 0x8080808080808080ULL) break;
    pos += 8;
  }
  while (pos < s.size() && static_cast<std::uint8_t>(s[pos]) < 0x80) ++pos;
  return pos;
}

char ascii_lower(char c) { return static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) << 5)); }

char32_t decode(std::string_view s, std::size_t pos, int length) {
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[pos + i])); };
  if (length == 2) return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
  if (length == 3) return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

// Characters with no combining class that still join the one before them when composed.
constexpr std::array<char32_t, 16> joining_starters{0x09BE, 0x09D7, 0x0B3E, 0x0B56, 0x0B57, 0x0BBE, 0x0BD7, 0x0CC2,
                                                    0x0CD5, 0x0CD6, 0x0D3E, 0x0D57, 0x0DCF, 0x0DDF, 0x102E, 0x1B35};

// Whether the composed form could differ around `c`: a combining mark, a Hangul vowel or final
// that joins a syllable, a joining starter, or a character composition replaces (a singleton
// like the Ohm sign, or one excluded from composition).
bool may_recompose(char32_t c) {
  if (c < 0x300 || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3)) return false;
  if (g_unichar_combining_class(c) != 0) return true;
  if ((c >= 0x1161 && c <= 0x1175) || (c >= 0x11A8 && c <= 0x11C2)) return true;
  if (std::ranges::find(joining_starters, c) != joining_starters.end()) return true;
  gunichar first = 0, second = 0, back = 0;
  if (!g_unichar_decompose(c, &first, &second)) return false;
  return second == 0 || !g_unichar_compose(first, second, &back) || back != c;
}

// Appends `text` to `out` lowered by the locale-independent simple mappings, folding final sigma
// too when `fold`; answers whether what it appended may need composing.
bool lower_onto(std::string_view text, bool fold, std::string& out) {
  bool recompose = false;
  const std::size_t start = out.size();
  // Lowering lengthens a character's UTF-8 by half at most ("Ⱥ", two bytes, lowers to three).
  out.resize_and_overwrite(start + text.size() + text.size() / 2 + 4, [&](char* to, std::size_t) {
    std::size_t put = start;
    for (std::size_t pos = 0; pos < text.size();) {
      for (const std::size_t run = ascii_run_end(text, pos); pos < run; ++pos) to[put++] = ascii_lower(text[pos]);
      if (pos == text.size()) break;
      const int length = sequence_length(text, pos);
      if (length < 0) {  // not UTF-8: kept as it is
        to[put++] = text[pos++];
        continue;
      }
      char32_t c = decode(text, pos, length);
      pos += static_cast<std::size_t>(length);
      recompose = recompose || may_recompose(c);
      c = g_unichar_tolower(c);
      if (fold && c == 0x3C2) c = 0x3C3;  // final sigma
      put += static_cast<std::size_t>(g_unichar_to_utf8(c, to + put));
    }
    return put;
  });
  return recompose;
}

std::size_t non_ascii_run_end(std::string_view s, std::size_t pos) {
  while (pos < s.size() && static_cast<std::uint8_t>(s[pos]) >= 0x80) ++pos;
  return pos;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    int length = sequence_length(bytes, pos);
    if (length < 0) return false;
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    int length = sequence_length(bytes, pos);
    if (length > 0) {
      out.append(bytes.substr(pos, static_cast<std::size_t>(length)));
      pos += static_cast<std::size_t>(length);
    } else {
      out.append("\xEF\xBF\xBD");
      pos += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = space_length(text, start);
    if (n == 0) break;
    start += n;
  }
  // Trailing spaces are taken from the end, so a long text is not walked through: each space
  // begins with a byte no other character continues into, so it is found by its own bytes.
  std::size_t end = text.size();
  while (end > start) {
    const std::string_view head = text.substr(0, end);
    std::size_t n = 0;
    for (std::size_t k = 1; k <= 3 && k <= end - start; ++k) {
      if (space_length(head, end - k) == k) {
        n = k;
        break;
      }
    }
    if (n == 0) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = space_length(text, pos);
    if (n > 0) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
      pos += n;
    } else {
      if (word_start == std::string_view::npos) word_start = pos;
      pos += char_length_at(text, pos);
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::string take_utf8(std::string& bytes) {
  std::string text;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const int length = sequence_length(bytes, at);
    if (length > 0) {
      text.append(bytes, at, static_cast<std::size_t>(length));
      at += static_cast<std::size_t>(length);
    } else if (at + static_cast<std::size_t>(-length) >= bytes.size()) {
      break;  // cut by the end of the piece: the next one may complete it
    } else {
      text += "\xEF\xBF\xBD";
      at += static_cast<std::size_t>(-length);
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

std::string utf8_lower(std::string_view text) {
  std::string out;
  lower_onto(text, false, out);
  return out;
}

void utf8_fold_onto(std::string_view text, std::string& out) {
  for (std::size_t pos = 0, end = 0; pos < text.size(); pos = end) {
    // Composition reaches no further than a run of other characters and the ASCII one before
    // them, which may be the letter an accent joins: only that stretch is composed, if need be.
    const std::size_t run = ascii_run_end(text, pos);
    end = non_ascii_run_end(text, run);
    const std::size_t stretch = out.size() + (run > pos ? run - 1 - pos : 0);
    if (lower_onto(text.substr(pos, end - pos), true, out)) {
      const std::string composed = utf8_nfc(std::string_view(out).substr(stretch));
      out.resize(stretch);
      out += composed;
    }
  }
}

void utf8_fold_into(std::string_view text, std::string& out) {
  out.clear();  // keeps the buffer's room
  utf8_fold_onto(text, out);
}

std::string utf8_fold(std::string_view text) {
  std::string out;
  utf8_fold_into(text, out);
  return out;
}

std::string utf8_nfc(std::string_view text) {
  // Below U+0300 (lead bytes up to 0xCB) no character decomposes or combines: the text is composed.
  if (std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0xCC; })) return std::string(text);
  if (!is_valid_utf8(text)) return std::string(text);
  std::unique_ptr<gchar, decltype(&g_free)> composed(
      g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC), g_free);
  return composed ? std::string(composed.get()) : std::string(text);
}

std::size_t ascii_prefix(std::string_view text) { return ascii_run_end(text, 0); }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Utf8Prefix utf8_valid_prefix(std::string_view bytes) {
  std::size_t at = 0;
  while ((at = ascii_run_end(bytes, at)) < bytes.size()) {
    int length = sequence_length(bytes, at);
    if (length < 0) {
      auto lead = static_cast<std::uint8_t>(bytes[at]);
      bool can_start = lead >= 0xC2 && lead <= 0xF4;
      return {at, can_start && at + static_cast<std::size_t>(-length) >= bytes.size()};
    }
    at += static_cast<std::size_t>(length);
  }
  return {at, false};
}

}  // namespace vorn
