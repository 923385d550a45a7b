/*
 * Checks the text encodings in both directions where a decoder is used, and the digest and Z85
 * against known values. Malformed input has to come back as an empty result.
 */
#include "core/encoding.hpp"

#include <gtest/gtest.h>

using namespace vorn;

namespace {
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
}  // namespace

TEST(Base64, StandardAndUrlSafeRoundTrip) {
  struct Case {
    std::string bytes, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    EXPECT_EQ(text_of(base64_decode(c.standard).value()), c.bytes);
    EXPECT_EQ(text_of(base64url_decode(c.url).value()), c.bytes);
  }
  // Covers missing and surplus padding, text after the padding, a space, a foreign character and
  // padding in the middle.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", " Zg=", "Zm9v!", "Zm=v"}) EXPECT_FALSE(base64_decode(bad)) << bad;
  EXPECT_FALSE(base64url_decode("+/+/"));
}

TEST(Digests, Sha256AndZ85KnownValues) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The reference vector of the Z85 definition.
  Bytes hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello).value(), "HelloWorld");
  // Z85 turns four bytes into five characters, so three bytes are refused and 16 give 20.
  EXPECT_FALSE(z85_encode(Bytes{1, 2, 3}));
  auto key = z85_encode(random_bytes(16).value());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 20u);
}
