// The running session's browser as the person sees it: a windowed Chromium on a virtual display,
// brought forward by the interface's command and shown in the browser status.
#include "link/browser_commands.hpp"

#include "link/browser_session_fixture.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace vorn {
namespace {

class BrowserFront : public testing::BrowserSessions {
 protected:
  Json call(const std::string& name, Json args) { return testing::dispatch_and_wait(app_, name, std::move(args)); }
  // The window shows a moment after the session's answer (at most 60 seconds on a busy machine).
  bool comes_forward(const Json& args) {
    for (int i = 0; i < 600; ++i) {
      if (call("mac_browser_front", args) == testing::answer(true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(BrowserFront, TheRunningSessionsWindowComesForwardByItsIdOrWithoutOne) {
  AppLinkHost& host = start();
  host.extra_switches = {"--no-sandbox", "--disable-gpu"};
  const std::string id = "brw_0123456789ab";
  ASSERT_EQ(ask(3, open_request(id)).value("ok", false), true);

  EXPECT_TRUE(comes_forward(Json{{"session", id}}));
  EXPECT_EQ(call("mac_browser_front", Json::object()), testing::answer(true));
  EXPECT_EQ(call("mac_browser_front", Json{{"session", "brw_fedcba987654"}}), testing::answer(false));

  auto status = call("mac_browser_status", Json::object());
  EXPECT_EQ(status["value"]["in_use"], true) << status;
  EXPECT_EQ(status["value"]["session"], id);

  link_.send_frame(3, 3, "");
  EXPECT_EQ(ended_why(3), "assistant");
  EXPECT_EQ(call("mac_browser_front", Json::object()), testing::answer(false));
}

}  // namespace
}  // namespace vorn
