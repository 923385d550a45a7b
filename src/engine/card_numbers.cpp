/*
 * Copies a text while replacing runs of digits that look like payment card numbers with a fixed
 * phrase. The text is first split into characters that remember their byte range; the scan then
 * counts in characters and uses the ranges to copy from the original, so malformed UTF-8 outside a
 * hidden run comes out byte for byte. From each possible start the longest acceptable run is
 * sought, and the checksum decides whether it is hidden or copied.
 */
#include "engine/card_numbers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::engine {

namespace {

// First code points of the blocks of ten decimal digits of the scripts Unicode knows, ASCII first.
constexpr std::array<char32_t, 66> digit_blocks = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,
    0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,
    0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,
    0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0,
    0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60,
    0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

// Finds the last block starting at or below the character, so the table must stay in ascending
// order. U+0665 lands in the block at 0x660 with offset 5; an offset above 9 lies between blocks.
std::optional<int> digit_value(char32_t c) {
  auto block = std::upper_bound(digit_blocks.begin(), digit_blocks.end(), c);
  if (block == digit_blocks.begin()) return std::nullopt;
  auto offset = c - *(block - 1);
  if (offset > 9) return std::nullopt;
  return static_cast<int>(offset);
}

struct Char {
  char32_t code;  // U+FFFD stands for a byte that starts no character
  std::size_t begin;
  std::size_t end;
};

std::vector<Char> decode(std::string_view text) {
  std::vector<Char> chars;
  std::size_t at = 0;
  while (at < text.size()) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool whole = length != 0 && at + length <= text.size();
    for (std::size_t i = 1; whole && i < length; ++i) {
      auto next = static_cast<unsigned char>(text[at + i]);
      whole = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // A broken sequence uses up one byte only, so a digit right after a stray lead byte is still
    // seen as a digit.
    if (!whole) {
      length = 1;
      code = 0xFFFD;
    }
    chars.push_back({code, at, at + length});
    at += length;
  }
  return chars;
}

// Counted from the right, every second digit is doubled, less 9 when that exceeds 9: 8 gives 16,
// then 7. The digits 1 8 sum to 2 + 8 = 10 and pass.
bool luhn(const std::vector<int>& digits) {
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i];
    if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  return sum % 10 == 0;
}

}  // namespace

std::string hide_card_numbers(std::string_view text) {
  auto chars = decode(text);
  auto is_digit = [&](std::size_t i) { return i < chars.size() && digit_value(chars[i].code).has_value(); };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < chars.size()) {
    // A start inside a digit group is refused, otherwise the tail of a 20 digit number could pass
    // as a card.
    if (!is_digit(i) || (i > 0 && is_digit(i - 1))) {
      out.append(text.substr(chars[i].begin, chars[i].end - chars[i].begin));
      ++i;
      continue;
    }
    // The longest run from here that may end: 13 to 19 digits, not followed by a digit.
    std::vector<int> digits;
    std::vector<int> run_digits;
    std::size_t run_end = 0;
    std::size_t at = i;
    while (true) {
      digits.push_back(*digit_value(chars[at].code));
      // The 20th digit ends the search but keeps an end already found: 16 digits, a space and 7
      // more still yield the 16.
      if (digits.size() > 19) break;
      std::size_t next = at + 1;
      if (digits.size() >= 13 && !is_digit(next)) {
        run_end = next;
        run_digits = digits;
      }
      if (is_digit(next)) {
        at = next;
      } else if (next < chars.size() && (chars[next].code == '-' || chars[next].code == ' ') && is_digit(next + 1)) {
        at = next + 1;
      } else {
        break;
      }
    }
    if (run_end == 0) {
      out.append(text.substr(chars[i].begin, chars[i].end - chars[i].begin));
      ++i;
      continue;
    }
    if (luhn(run_digits))
      out.append("(card number hidden)");
    else
      out.append(text.substr(chars[i].begin, chars[run_end - 1].end - chars[i].begin));
    i = run_end;
  }
  return out;
}

}  // namespace vorn::engine
