/*
 * Checks how a server address and a path are joined into a portal address, and which strings count
 * as browser ids. A pair that doesn't fit yields no address at all instead of a corrected one.
 */
#include "account/portal_url.hpp"

#include <gtest/gtest.h>

namespace {

// The query is treated more leniently than the path: a space after the question mark becomes %20,
// while a space in the path refuses the address. Dot segments are refused, not resolved, and an
// existing %2F stays encoded. The server must be http or https with no path or query of its own.
TEST(PortalUrl, BuildsAddressesUnderThePortalPrefix) {
  struct Case {
    std::string server;
    std::string path;
    std::optional<std::string> href;
  } cases[] = {
      {"https://vorn.example.com", "/apps", "https://vorn.example.com/api/portal/apps"},
      {"https://vorn.example.com", "/apps?limit=5&x=a b", "https://vorn.example.com/api/portal/apps?limit=5&x=a%20b"},
      {"https://vorn.example.com", "/files/a%2Fb", "https://vorn.example.com/api/portal/files/a%2Fb"},
      {"http://127.0.0.1:8080", "/me", "http://127.0.0.1:8080/api/portal/me"},
      {"https://vorn.example.com", "/apps/./x", std::nullopt},
      {"https://vorn.example.com", "/apps/../login", std::nullopt},
      {"https://vorn.example.com", "/a b", std::nullopt},
      {"https://vorn.example.com", "/caf\xC3\xA9", std::nullopt},
      {"https://vorn.example.com", "/apps#x", std::nullopt},
      {"https://vorn.example.com", "", std::nullopt},
      {"https://vorn.example.com", "x", std::nullopt},
      {"https://vorn.example.com", "@evil.example/", std::nullopt},
      {"https://vorn.example.com", "\\..\\x", std::nullopt},
      {"https://vorn.example.com/base", "/apps", std::nullopt},
      {"https://vorn.example.com?q", "/apps", std::nullopt},
      {"vorn://host", "/apps", std::nullopt},
      {"not an address", "/apps", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = vorn::portal_url(c.server, c.path);
    EXPECT_EQ(url ? std::optional(url->href()) : std::nullopt, c.href) << c.server << " + " << c.path;
  }
}

// Twelve digits exactly: the refused ids include one with eleven and one with thirteen.
TEST(PortalUrl, BrowserIdsAreBrwAndTwelveLowerCaseHexDigits) {
  EXPECT_TRUE(vorn::is_browser_id("brw_0123456789ab"));
  for (auto id : {"brw_0123456789AB", "brw_0123456789a", "brw_0123456789abc", "brx_0123456789ab", "brw-0123456789ab",
                  "brw_0123456789ag", ""})
    EXPECT_FALSE(vorn::is_browser_id(id)) << id;
}

}  // namespace
