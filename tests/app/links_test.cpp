/*
 * Checks the two gates for addresses that leave the app. web_link_to_open takes any text and gives
 * a normalised web address or a refusal, while vorn_page_address joins a path to the server's
 * address without rewriting it.
 */
#include "app/links.hpp"

#include <gtest/gtest.h>

namespace {

const std::string refused = "Only web addresses open in the browser";

TEST(WebLink, OpensTheNormalisedWebAddress) {
  struct Case {
    std::string text;
    std::string opened;
  } cases[] = {
      {"HTTPS://EXAMPLE.COM", "https://example.com/"},
      {"http://Example.com:80/a/./b/../c?q=a b#x", "http://example.com/a/c?q=a%20b#x"},
      {"https://example.com:8443/path", "https://example.com:8443/path"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"  https://example.com/  ", "https://example.com/"},
  };
  for (const auto& c : cases) {
    auto result = vorn::web_link_to_open(c.text);
    ASSERT_TRUE(result) << c.text;
    EXPECT_EQ(*result, c.opened) << c.text;
  }
}

TEST(WebLink, RefusesAnythingButAPlainWebAddress) {
  // Any user part is refused, even an empty name with a password, and so are control characters,
  // including U+0085 in its two-byte UTF-8 form.
  for (std::string text : {
           std::string("mailto:someone@example.com"), std::string("file:///etc/passwd"),
           std::string("javascript:alert(1)"), std::string("vorn://settings"), std::string("example.com"),
           std::string("https://user@example.com/"), std::string("https://user:pw@example.com/"),
           std::string("https://:pw@example.com/"), std::string("https://exa mple.com/"),
           std::string("https://example.com/\nx"), std::string("https://example.com/\tx"),
           std::string("https://example.com/\x7f"), std::string("https://example.com/\xC2\x85"),
           "https://example.com/" + std::string(4096, 'a'), std::string(""),
       })
    EXPECT_EQ(vorn::web_link_to_open(text), std::unexpected(refused)) << text;
  // The prefix is 20 characters, so the whole is exactly 4096, the longest accepted; the refused
  // one above has 4116.
  auto longest = "https://example.com/" + std::string(4096 - 20, 'a');
  EXPECT_TRUE(vorn::web_link_to_open(longest));
}

TEST(VornPage, JoinsOnlyPlainAbsolutePaths) {
  const std::string server = "https://vorn.example.com";
  EXPECT_EQ(vorn::vorn_page_address(server, "/apps"), "https://vorn.example.com/apps");
  EXPECT_EQ(vorn::vorn_page_address(server, "/a b?x=%41#y"), "https://vorn.example.com/a b?x=%41#y");
  for (std::string path : {"apps", "//evil.example", "/a/../b", "/..", "", "/a\nb", "/a\x01", "/a\x7f",
                           "/a\xC2\x9F"})
    EXPECT_EQ(vorn::vorn_page_address(server, path), std::unexpected(std::string("not a Vorn page"))) << path;
  // U+00A0 is the first character after the control range, whose last, U+009F, is refused above.
  EXPECT_TRUE(vorn::vorn_page_address(server, "/caf\xC3\xA9\xC2\xA0"));
}

}  // namespace
