#include "core/utf8.hpp"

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
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace vorn
