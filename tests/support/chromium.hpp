#pragma once
// Headless Chromium for tests: the one launcher the product uses, with the switches tests add.
// Tests run as root, so they add --no-sandbox (never one of the product's switches); they start
// without the guard proxy; "*.test" names reach the fixture servers on 127.0.0.1.
#include "browserhost/chromium_launch.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vorn::testing {

inline const std::filesystem::path chromium_executable = "/usr/lib/chromium/chromium";

inline std::vector<std::string> test_chromium_switches() {
  return {"--headless", "--no-sandbox", "--disable-gpu", "--host-resolver-rules=MAP *.test 127.0.0.1"};
}

// A started headless Chromium with its pipe ends. Dropping it stops the browser and removes its
// profile, so no test leaves one behind.
struct TestChromium {
  ChildSlot slot;
  std::shared_ptr<ChromeChild> chrome;
  OwnedFd from_chrome;  // the browser's descriptor 4, non-blocking
  OwnedFd to_chrome;    // the browser's descriptor 3, non-blocking

  TestChromium() = default;
  TestChromium(const TestChromium&) = delete;
  TestChromium& operator=(const TestChromium&) = delete;
  ~TestChromium() {
    if (chrome) stop_chrome(*chrome);
  }
};

// `cache` receives the profile folder (in cache/mac-browser/); `extra` comes after the test
// switches.
inline std::expected<std::unique_ptr<TestChromium>, std::string> launch_test_chromium(
    const std::filesystem::path& cache, std::vector<std::string> extra = {}) {
  auto browser = std::make_unique<TestChromium>();
  std::vector<std::string> switches = test_chromium_switches();
  switches.insert(switches.end(), extra.begin(), extra.end());
  auto launched = launch_chrome({.executable = chromium_executable, .cache = cache, .proxy = std::nullopt,
                                 .extra = std::move(switches)},
                                browser->slot);
  if (!launched) return std::unexpected(launched.error());
  browser->chrome = std::move(launched->chrome);
  browser->from_chrome = std::move(launched->from_chrome);
  browser->to_chrome = std::move(launched->to_chrome);
  return browser;
}

}  // namespace vorn::testing
