#include "core/utf8.hpp"

#include "support/locale.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

struct TrimCase {
  std::string text;
  std::string trimmed;
};

// Every White_Space character is taken from either end; what is not one (a lone continuation
// byte, a cut sequence, a zero-width space) stays, and so does everything between.
TEST(Utf8, TrimTakesUnicodeSpaceFromBothEndsAndNothingElse) {
  const TrimCase cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xC2\xA0", "x"},                          // no-break space
      {"\xC2\x85x\xC2\x85", "x"},                          // next line
      {"\xE3\x80\x80x y\xE3\x80\x80", "x y"},              // ideographic space
      {"\xE2\x80\x83x\xE2\x80\x8A", "x"},                  // em space, hair space
      {"x\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "x"},
      {"\xE1\x9A\x80\xE2\x80\x80 \xE3\x80\x80", ""},       // nothing but spaces
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},                  // zero-width space is not white space
      {"x\xA0", "x\xA0"},                                  // a continuation byte alone
      {"x\xC2", "x\xC2"},                                  // a cut sequence
      {"x\xE2\x80 ", "x\xE2\x80"},                         // a cut sequence before a space
      {"\xE2\x80 x", "\xE2\x80 x"},                        // ... and at the start
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << ::testing::PrintToString(c.text);
}

// Lowering and folding give the same answer in every locale, so rules about names and searches
// do too; folding also settles the spellings a person cannot see.
TEST(Utf8, LowerAndFoldAreTheSameInEveryLocale) {
  struct Case {
    std::string text, lower, folded;
  };
  const Case cases[] = {
      {"ID_RSA", "id_rsa", "id_rsa"},
      {"LIBRARY KEYCHAINS", "library keychains", "library keychains"},
      {"İSTANBUL ılık", "istanbul ılık", "istanbul ılık"},
      {"ΟΔΟΣ οδός", "οδοσ οδός", "οδοσ οδόσ"},                         // final sigma folds to sigma
      {"CAFE\u0301 Café", "cafe\u0301 café", "café café"},           // decomposed and composed
      {"\u2126 \u212B", "\u03C9 \u00E5", "\u03C9 \u00E5"},        // Ohm and Angstrom signs
      {"\u1100\u1161 \uAC00", "\u1100\u1161 \uAC00", "\uAC00 \uAC00"},  // Hangul jamo join
      {"A\xFF\xC3" "B", "a\xFF\xC3" "b", "a\xFF\xC3" "b"},                  // not UTF-8: kept, ASCII lowered
      {"Ключи ПАРОЛЬ 中文", "ключи пароль 中文", "ключи пароль 中文"},
  };
  testing::in_each_locale([&] {
    for (const auto& c : cases) {
      EXPECT_EQ(utf8_lower(c.text), c.lower) << c.text;
      EXPECT_EQ(utf8_fold(c.text), c.folded) << c.text;
    }
  });
  // Text read in pieces is folded in pieces cut before ASCII bytes: they must fold to the whole.
  for (const auto& c : cases) {
    for (std::size_t cut = 0; cut < c.text.size(); ++cut) {
      if (static_cast<unsigned char>(c.text[cut]) >= 0x80) continue;
      std::string pieces;
      utf8_fold_onto(std::string_view(c.text).substr(0, cut), pieces);
      utf8_fold_onto(std::string_view(c.text).substr(cut), pieces);
      EXPECT_EQ(pieces, c.folded) << c.text << " cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace vorn
