/*
 * Checks which texts pass as safe ids, with the length limit tested on both sides (80 passes, 81
 * fails), and the form of generated UUIDs.
 */
#include "core/ids.hpp"

#include <gtest/gtest.h>

#include <regex>

TEST(SafeId, AcceptsOnlyShortPlainNames) {
  struct Case {
    std::string text;
    bool safe;
  } cases[] = {
      {"a", true},
      {std::string(80, 'x'), true},
      {std::string(81, 'x'), false},
      {"", false},
      {"a/b", false},
      {"a b", false},
      {"50%", false},
      {"caf\xc3\xa9", false},
      {"Ab-9_x.Z", true},
      {"..", true},  // dots alone are a valid id; callers never join ids as path components
  };
  for (const auto& c : cases) EXPECT_EQ(vorn::is_safe_id(c.text), c.safe) << c.text;
}

TEST(Uuid, IsRandomVersionFourInLowerCase) {
  // The fixed 4 is the version digit, and [89ab] is the variant digit, whose top two bits are 10.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto first = vorn::new_uuid();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(first, vorn::new_uuid());
  EXPECT_TRUE(std::regex_match(vorn::new_uuid_hex(), std::regex("[0-9a-f]{32}")));
}
