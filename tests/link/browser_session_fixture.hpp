#pragma once
// A running link whose host launches Chromium, and the service stand-in's side of its request
// streams: answers, lines and the stream's end.
#include "browserhost/browser_slot.hpp"
#include "link/app_link_host.hpp"
#include "link/browser_session.hpp"
#include "link/link_app_fixture.hpp"
#include "support/chromium.hpp"
#include "support/link_streams.hpp"
#include "support/processes.hpp"

#include <signal.h>

namespace vorn::testing {

class BrowserSessions : public LinkApp, public LinkStreams {
 protected:
  BrowserSessions() : LinkStreams(link_) {}

  // A running link whose host launches the test browser.
  AppLinkHost& start() {
    sign_in();
    refresh();
    EXPECT_TRUE(link_.wait_accepted(1));
    wait_connected();
    AppLinkHost& host = *current_link(st())->host;
    host.chrome_executable = chromium_executable;
    host.extra_switches = test_chromium_switches();
    return host;
  }

  std::shared_ptr<ChromeChild> running_chrome(AppLinkHost& host) {
    auto session = host.browser->slot.copy();
    if (!session) return nullptr;
    std::lock_guard hold(session->child.lock);
    return session->child.chrome;
  }
  // No process of the browser is left and its profile is removed.
  static bool gone(const ChromeChild& chrome) {
    return ::kill(chrome.pid, 0) != 0 && processes_naming(chrome.profile).empty() &&
           !std::filesystem::exists(chrome.profile);
  }
  // The browser's stop runs on the blocking pool after the stream ended.
  static bool wait_gone(const ChromeChild& chrome) {
    for (int i = 0; i < 200 && !gone(chrome); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return gone(chrome);
  }

  static Json open_request(std::string id) { return Json{{"op", "session.open"}, {"session", std::move(id)}}; }
};

}  // namespace vorn::testing
