#include "ground/deep_link.hpp"

#include <gtest/gtest.h>

namespace {

using vorn::DeepLinkPage;

TEST(DeepLink, ReadsPageLinks) {
  struct Case {
    std::string link;
    // No page means the link names no page at all. A page without an id means the section was
    // known but what followed was absent or unusable, as with two segments, an escape or 81
    // characters.
    std::optional<DeepLinkPage> page;
  } cases[] = {
      {"vorn://settings", DeepLinkPage{"settings", std::nullopt}},
      {"vorn://Settings", DeepLinkPage{"settings", std::nullopt}},
      {"VORN://apps", DeepLinkPage{"apps", std::nullopt}},
      {"vorn://apps/app_1/", DeepLinkPage{"apps", "app_1"}},
      {"vorn://apps//x.y-Z_9//", DeepLinkPage{"apps", "x.y-Z_9"}},
      {"vorn://needs-you/", DeepLinkPage{"needs-you", std::nullopt}},
      {"vorn://organisation/a", DeepLinkPage{"organisation", "a"}},
      {"vorn://apps/a/b", DeepLinkPage{"apps", std::nullopt}},
      {"vorn://apps/a%20b", DeepLinkPage{"apps", std::nullopt}},  // escapes stay escaped
      {"vorn://apps/caf\xC3\xA9", DeepLinkPage{"apps", std::nullopt}},
      {"vorn://apps/" + std::string(81, 'x'), DeepLinkPage{"apps", std::nullopt}},
      {"vorn://apps/x?state=1#f", DeepLinkPage{"apps", "x"}},
      {"vorn://nowhere/x", std::nullopt},
      {"vorn://auth?state=s&code=c", std::nullopt},
      {"vorn:settings", std::nullopt},
      {"vorn:///settings", std::nullopt},
      {"https://settings/x", std::nullopt},
      {"vorn://set tings", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn::parse_deep_link(c.link), c.page) << c.link;
}

TEST(DeepLink, EveryPageNameIsAccepted) {
  // Pins the size of the list, so adding or removing a page name fails here until this number
  // follows.
  EXPECT_EQ(vorn::deep_link_pages.size(), 39u);
  for (auto name : vorn::deep_link_pages) {
    auto page = vorn::parse_deep_link("vorn://" + std::string(name) + "/item");
    ASSERT_TRUE(page) << name;
    EXPECT_EQ(page->section, name);
    EXPECT_EQ(page->id, "item");
  }
}

TEST(DeepLink, QueryMapKeepsTheLastValueOfARepeatedName) {
  auto url = vorn::parse_url("vorn://auth?state=first&code=a+b%21&state=second&error=&&x");
  ASSERT_TRUE(url);
  // The plus reads as a space and %21 as an exclamation mark, a name without a value maps to empty
  // text, and the gap between the two ampersands adds no entry.
  std::map<std::string, std::string> expected{{"state", "second"}, {"code", "a b!"}, {"error", ""}, {"x", ""}};
  EXPECT_EQ(vorn::deep_link_query(*url), expected);
  EXPECT_TRUE(vorn::deep_link_query(*vorn::parse_url("vorn://auth")).empty());
}

}  // namespace
