#pragma once
// Headless Chromium for tests: the one launcher the product uses, with the switches tests add.
// Tests run as root, so they add --no-sandbox (never one of the product's switches); they start
// without the guard proxy; "*.test" names reach the fixture servers on 127.0.0.1.
#include "browserhost/chromium_args.hpp"
#include "browserhost/chromium_launch.hpp"
#include "core/json.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::testing {

inline const std::filesystem::path chromium_executable = "/usr/lib/chromium/chromium";

// Besides, a test browser draws in its main process (a GPU process of its own costs each start
// about a CPU-second) and starts without the address bar's web pop-ups: a headless browser has no
// address bar to type into, and the pop-ups' page, loaded at every start, took about a third of a
// start's CPU. Chromium reads only the last --disable-features, so the product's list comes again
// with them. The product's own launch keeps both (the end-to-end and window tests run it).
inline std::vector<std::string> test_chromium_switches() {
  std::string disabled = "--disable-features=";
  for (const auto& fixed : fixed_chrome_switches())
    if (fixed.starts_with("--disable-features=")) disabled = fixed + ",";
  return {"--headless", "--no-sandbox", "--disable-gpu", "--in-process-gpu",
          disabled + "WebUIOmniboxPopup,WebUIOmniboxAimPopup", "--host-resolver-rules=MAP *.test 127.0.0.1"};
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
    if (!chrome) return;
    // The browser's orderly exit (writing out the profile the stop then wipes) is no test's
    // business and was a fifth of every stop on a busy machine: the group goes at once, unless a
    // test already stopped it (then its id may be another's), and the stop reaps it and wipes.
    {
      std::lock_guard hold(chrome->lock);
      if (!chrome->taken) chrome->process.signal(SIGKILL);
    }
    stop_chrome(*chrome);
  }
};

// Starts Chromium with exactly `switches` after the product's own (no proxy); `cache` receives
// the profile folder (in cache/mac-browser/).
inline std::expected<std::unique_ptr<TestChromium>, std::string> launch_chromium_with(
    const std::filesystem::path& cache, std::vector<std::string> switches) {
  auto browser = std::make_unique<TestChromium>();
  auto launched = launch_chrome(
      {.executable = chromium_executable, .cache = cache, .proxy = std::nullopt, .extra = std::move(switches)},
      browser->slot);
  if (!launched) return std::unexpected(launched.error());
  browser->chrome = std::move(launched->chrome);
  browser->from_chrome = std::move(launched->from_chrome);
  browser->to_chrome = std::move(launched->to_chrome);
  return browser;
}

// Headless, with the test switches and then `extra`.
inline std::expected<std::unique_ptr<TestChromium>, std::string> launch_test_chromium(
    const std::filesystem::path& cache, std::vector<std::string> extra = {}) {
  std::vector<std::string> switches = test_chromium_switches();
  switches.insert(switches.end(), extra.begin(), extra.end());
  return launch_chromium_with(cache, std::move(switches));
}

// One browser-level DevTools command and its whole answer message, blocking for at most 20
// seconds; events and other answers before it are skipped. For tests that only need a word with
// the browser, not the engine.
inline std::expected<Json, std::string> pipe_call_blocking(TestChromium& browser, int id, const std::string& method,
                                                           Json params = Json::object()) {
  std::string frame = dump_compact(Json{{"id", id}, {"method", method}, {"params", std::move(params)}});
  frame.push_back('\0');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto wait_for = [&](int fd, short events) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watch{fd, events, 0};
    return left.count() > 0 && ::poll(&watch, 1, static_cast<int>(left.count())) == 1;
  };
  for (std::size_t sent = 0; sent < frame.size();) {
    if (!wait_for(browser.to_chrome.get(), POLLOUT)) return std::unexpected("write timed out");
    ssize_t wrote = ::write(browser.to_chrome.get(), frame.data() + sent, frame.size() - sent);
    if (wrote <= 0) return std::unexpected("write failed");
    sent += static_cast<std::size_t>(wrote);
  }
  std::string buffer;
  while (true) {
    for (auto end = buffer.find('\0'); end != std::string::npos; end = buffer.find('\0')) {
      auto message = parse_json_strict(std::string_view(buffer).substr(0, end));
      buffer.erase(0, end + 1);
      if (message && message->is_object() && message->value("id", -1) == id) return *message;
    }
    if (!wait_for(browser.from_chrome.get(), POLLIN)) return std::unexpected("no answer in time");
    char chunk[65536];
    ssize_t got = ::read(browser.from_chrome.get(), chunk, sizeof chunk);
    if (got <= 0) return std::unexpected("the pipe closed");
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace vorn::testing
