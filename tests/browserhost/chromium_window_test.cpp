// The dedicated browser as people see it: a window on the display, started with the product's
// switches (plus --no-sandbox, as tests run as root) and the rebuilt environment, so the display
// variables and the X cookie must reach it although HOME has moved into the profile.
#include "support/chromium.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ChromeWindow, OpensAWindowOnTheDisplay) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  testing::TempDir cache;
  auto launched = testing::launch_chromium_with(cache.path(), {"--no-sandbox"});
  ASSERT_TRUE(launched) << launched.error();
  auto& browser = **launched;

  auto version = testing::pipe_call_blocking(browser, 1, "Browser.getVersion");
  ASSERT_TRUE(version) << version.error();
  EXPECT_TRUE((*version)["result"].value("product", "").starts_with("Chrome/")) << version->dump();

  auto targets = testing::pipe_call_blocking(browser, 2, "Target.getTargets");
  ASSERT_TRUE(targets) << targets.error();
  std::string blank_page;
  for (const auto& target : (*targets)["result"]["targetInfos"]) {
    if (target.value("type", "") == "page" && target.value("url", "") == "about:blank") {
      blank_page = target.value("targetId", "");
    }
  }
  ASSERT_FALSE(blank_page.empty()) << targets->dump();

  auto window = testing::pipe_call_blocking(browser, 3, "Browser.getWindowForTarget", {{"targetId", blank_page}});
  ASSERT_TRUE(window) << window.error();
  EXPECT_TRUE((*window)["result"].contains("windowId")) << window->dump();
  EXPECT_EQ((*window)["result"]["bounds"].value("windowState", ""), "normal") << window->dump();
}

}  // namespace
}  // namespace vorn
