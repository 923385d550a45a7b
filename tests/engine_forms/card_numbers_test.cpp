/*
 * Checks that hide_card_numbers replaces a run of digits with a fixed marker when its length fits
 * a card and its Luhn sum is a multiple of ten, and copies the rest of the text unchanged. One
 * table covers lengths, separators and neighbouring characters in ASCII. A second test spells the
 * same number with digits of other scripts and feeds in broken UTF-8.
 */
#include "engine/card_numbers.hpp"

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

constexpr std::string_view hidden = "(card number hidden)";

struct Case {
  const char* why;
  std::string text;
  std::string expected;
};

TEST(HideCardNumbers, FindsOnlyWholeLuhnRuns) {
  // Luhn by hand: from the right, seven ones are doubled to 14, eight ones count 8, and the
  // leading 4 doubles to 8. The sum is 30, so the number passes.
  const std::string card = "4111111111111111";
  // The 12-digit text sums to 30 and the 20-digit one to 40, so both pass Luhn and are kept for
  // their length alone. With 17 digits, a final 3 gives 30 and hides the whole run, while a final
  // 2 gives 29; the 16 passing digits inside it are then left alone, as they are no whole group.
  const Case cases[] = {
      {"plain 16 digits", card, std::string(hidden)},
      {"four groups of four", "pay 4111 1111 1111 1111 now", "pay " + std::string(hidden) + " now"},
      {"hyphen groups", "4111-1111-1111-1111", std::string(hidden)},
      {"followed by a letter", card + "x", std::string(hidden) + "x"},
      {"17 digits that pass together", card + "3", std::string(hidden)},
      {"17 digits that fail together leave the 16 alone", card + "2", card + "2"},
      {"two spaces do not join groups", "4111  1111 1111 1111", "4111  1111 1111 1111"},
      {"separator at the end is kept", card + "-", std::string(hidden) + "-"},
      {"two separators in a row", "4111--1111-1111-1111", "4111--1111-1111-1111"},
      {"12 digits never", "411111111117", "411111111117"},
      {"13 digits", "4111111111119", std::string(hidden)},
      {"20 digits in one group never", "41111111111111111115", "41111111111111111115"},
      {"failing Luhn", "4111 1111 1111 1112", "4111 1111 1111 1112"},
      {"inside a longer digit group", "x94111111111111111", "x94111111111111111"},
      {"two cards", card + " and " + card, std::string(hidden) + " and " + std::string(hidden)},
      {"no digits", "nothing to see", "nothing to see"},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_card_numbers(c.text), c.expected) << c.why;
}

TEST(HideCardNumbers, ReadsTheDigitsOfOtherScripts) {
  // U+0660..U+0669 (Arabic-Indic), U+FF10.. (fullwidth), U+1D7CE.. (mathematical bold).
  auto in_block = [](char32_t first) {
    std::string out;
    for (char c : std::string("4111111111111111")) {
      // The digits of a block follow each other in order, so '4' with the block U+0660 becomes
      // U+0664.
      char32_t code = first + static_cast<char32_t>(c - '0');
      if (code < 0x800) {
        // U+0664 is below 0x800 and takes two bytes: 0xC0 | 0x19 is 0xD9 and 0x80 | 0x24 is 0xA4.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
    }
    return out;
  };
  // The accented letters on both sides take two bytes each in UTF-8, so replacing the run must not
  // cut into its neighbours.
  for (char32_t block : {U'\u0660', U'\uFF10', U'\U0001D7CE', U'\U0001FBF0'})
    EXPECT_EQ(hide_card_numbers("é " + in_block(block) + " ü"), "é " + std::string(hidden) + " ü") << std::hex << static_cast<std::uint32_t>(block);
  // A character just past a block is no digit.
  EXPECT_EQ(hide_card_numbers("\u066A"), "\u066A");
  // Broken UTF-8 is copied through untouched.
  EXPECT_EQ(hide_card_numbers("\xff" "4111111111111111\xc3"), "\xff(card number hidden)\xc3");
}

}  // namespace
}  // namespace vorn::engine
