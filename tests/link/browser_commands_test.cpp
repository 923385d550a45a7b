// The browser status and switch commands through the dispatcher, against the stand-in's switch
// route, and the readers they share with Files.
#include "link/browser_status.hpp"

#include "link/link_app_fixture.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace vorn {
namespace {

using standin::BrowserSwitchService;

TEST(DeviceSwitch, ReadsOnlyCompleteRecords) {
  struct Case {
    const char* json;
    // Nullopt means that the whole record is refused. The expected values are listed as device,
    // on, this_device, connected, which differs from the order of the JSON keys.
    std::optional<DeviceSwitch> record;
  };
  const std::string long_name(100, 'n');
  const std::vector<Case> cases{
      {R"({"on":true,"this_device":true,"connected":false,"device":"Mo's laptop"})",
       DeviceSwitch{"Mo's laptop", true, true, false}},
      {R"({"on":true,"this_device":false,"connected":true})", DeviceSwitch{std::nullopt, true, false, true}},
      {R"({"on":true,"this_device":false})", std::nullopt},
      {R"({"on":"true","this_device":false,"connected":true})", std::nullopt},
      {R"({"on":false,"this_device":false,"connected":false,"device":"   "})",
       DeviceSwitch{std::nullopt, false, false, false}},
      {R"({"on":false,"this_device":false,"connected":false,"device":"a\u0007b\u0085c"})",
       DeviceSwitch{"abc", false, false, false}},
      {R"({"on":false,"this_device":false,"connected":false,"device":7})", DeviceSwitch{std::nullopt, false, false, false}},
      {R"([true,true,true])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The parse result is dereferenced unchecked, so each case has to be valid JSON, even one
    // whose record is refused.
    EXPECT_EQ(read_device_switch(*parse_json_strict(c.json)), c.record);
  }
  // A long name is cut, not refused: 100 letters come back as the first 80.
  auto named = read_device_switch(Json{{"on", true}, {"this_device", true}, {"connected", true}, {"device", long_name}});
  EXPECT_EQ(named->device, std::string(80, 'n'));
}

TEST(DeviceSwitch, SwitchErrorSentences) {
  // Status 0 stands for no answer from the service at all, and the timeout flag then picks between
  // the first two sentences.
  auto error = [](std::uint16_t status, std::string detail, bool timeout = false) {
    ApiError e = make_api_error(status, std::move(detail));
    e.timeout = timeout;
    return switch_error_text(e);
  };
  const std::string owner_only = "Only the person this assistant works for can let it use the browser on their computer.";
  EXPECT_EQ(error(0, "", true), "Vorn didn't answer in time, so nothing was changed. Try again to turn this on.");
  EXPECT_EQ(error(0, ""), "Vorn couldn't be reached, so nothing was changed. Check your connection and try again to "
                          "turn this on.");
  EXPECT_EQ(error(401, "x"), "Sign in to Vorn again to turn this on.");
  // A usable 403 detail is shown to the person, tidied into a sentence: the first letter is raised
  // and the two closing dots become one.
  EXPECT_EQ(error(403, "only the owner may do this.."), "Only the owner may do this.");
  // A stock server phrase, a detail of 201 characters and an empty one are not shown; each falls
  // back to the fixed owner sentence.
  EXPECT_EQ(error(403, "internal server error"), owner_only);
  EXPECT_EQ(error(403, std::string(201, 'a')), owner_only);
  EXPECT_EQ(error(403, ""), owner_only);
  EXPECT_EQ(error(404, "x"), "Vorn doesn't have this assistant for you any more.");
  EXPECT_EQ(error(500, "x"), "Vorn couldn't turn this on just now. Nothing was changed: try again in a moment.");
}

class BrowserCommands : public testing::LinkApp {
 protected:
  Json call(const std::string& name, Json args) { return testing::dispatch_and_wait(app_, name, std::move(args)); }
  std::size_t gets(const std::string& agent) { return server_.count("GET", BrowserSwitchService::path(agent)); }
  // The count of change events once 2.5 seconds pass without a new one, looked for during at most 10 seconds.
  std::size_t settled_changes() {
    std::size_t seen = changes();
    // Quiet counts rounds of 100 ms, so 25 of them make the 2.5 seconds, and a new event sets it
    // back to 0. When the 100 tries run out first, the latest count is returned without failing
    // the test.
    for (int quiet = 0, tries = 0; quiet < 25 && tries < 100; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::size_t now = changes();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
    return seen;
  }
};

TEST_F(BrowserCommands, StatusRemembersTheServiceAnswerAndAsksNothingSignedOutOrInDemo) {
  // The settings already name a1, so it is the missing sign-in alone that keeps the service from
  // being asked.
  auto signed_out = call("mac_browser_status", Json::object());
  EXPECT_TRUE(signed_out["value"]["vorn"].is_null());
  EXPECT_EQ(gets("a1"), 0u);

  sign_in();
  switches_.set("a1", {true, false, true, "Other computer"});
  // No assistant is passed here, so the answer is for a1 from the settings.
  auto first = call("mac_browser_status", Json::object());
  ASSERT_TRUE(first["ok"]) << first;
  const Json& value = first["value"];
  EXPECT_EQ(value["supported"], true);
  EXPECT_EQ(value["on"], true);
  EXPECT_EQ(value["assistant"], "a1");
  EXPECT_EQ(value["vorn"], Json({{"on", true}, {"device", "Other computer"}, {"this_device", false}, {"connected", true}}));
  EXPECT_TRUE(value["notice"].is_null());
  call("mac_browser_status", Json::object());
  EXPECT_EQ(gets("a1"), 1u);  // the second status within 8 seconds reuses the answer
  // Answers are remembered per assistant: a1's does not serve a2, which costs a request of its
  // own.
  call("mac_browser_status", Json{{"assistant", "a2"}});
  EXPECT_EQ(gets("a2"), 1u);

  // The service answered for a2 a moment ago, so the null below shows that demo mode hides even a
  // remembered answer.
  st().settings.with([](Settings& s) { s.demo = true; });
  EXPECT_TRUE(call("mac_browser_status", Json{{"assistant", "a2"}})["value"]["vorn"].is_null());
  EXPECT_EQ(gets("a2"), 1u);
}

TEST_F(BrowserCommands, StatusTurnsOffAStaleSwitchForThisComputer) {
  sign_in();
  // The fixture starts with a1 saved. Clearing it leaves this computer off while the service still
  // has a2 switched on for it, which is the mismatch that the status call settles on both sides.
  st().settings.with([](Settings& s) { s.mac_browser_assistant.reset(); });
  switches_.set("a2", {true, true, false, "this computer"});
  auto status = call("mac_browser_status", Json{{"assistant", "a2"}});
  EXPECT_EQ(status["value"]["vorn"]["on"], false);
  EXPECT_FALSE(switches_.get("a2").on);
}

TEST_F(BrowserCommands, TurningOnSavesTheAssistantAndStartsTheLinkAndOffStopsIt) {
  sign_in();
  st().settings.with([](Settings& s) { s.mac_browser_assistant.reset(); });
  // With neither an argument nor a saved assistant there is nothing to switch on.
  EXPECT_EQ(call("mac_browser_set", Json{{"on", true}}), testing::failure("Choose an assistant first."));
  // Files belongs to a2 now, so turning the browser on for a1 is refused until that setting is
  // cleared.
  st().settings.with([](Settings& s) { s.mac_files_assistant = "a2"; });
  EXPECT_EQ(call("mac_browser_set", Json{{"on", true}, {"assistant", "a1"}}),
            testing::failure("Files on this computer is on for another of your assistants. This computer works for one assistant "
                             "at a time: turn that off first."));
  st().settings.with([](Settings& s) { s.mac_files_assistant.reset(); });

  auto on = call("mac_browser_set", Json{{"on", true}, {"assistant", "a1"}});
  ASSERT_TRUE(on["ok"]) << on;
  EXPECT_EQ(on["value"]["assistant"], "a1");
  EXPECT_EQ(on["value"]["vorn"]["this_device"], true);
  EXPECT_EQ(st().settings.copy().mac_browser_assistant, "a1");
  ASSERT_TRUE(link_.wait_accepted(1));
  EXPECT_TRUE(switches_.get("a1").on);

  // A failing read of the switch is enough for the notice; the PUT is not scripted to fail here.
  // The local side still goes off: the link stops whatever the service answers.
  server_.script("GET", BrowserSwitchService::path("a1"), standin::Reply::detail(500, "down"));
  auto off = call("mac_browser_set", Json{{"on", false}});
  ASSERT_TRUE(off["ok"]) << off;
  EXPECT_EQ(off["value"]["notice"],
            "It's off on this computer. Vorn couldn't be told just now, and will be when it's reachable.");
  EXPECT_EQ(off["value"]["on"], false);
  EXPECT_FALSE(running());
  ASSERT_TRUE(link_.wait_ended(1));
}

TEST_F(BrowserCommands, OnlyAnUnreachableServiceLeavesTheCouldntBeToldNotice) {
  sign_in();
  const Json not_told = "It's off on this computer. Vorn couldn't be told just now, and will be when it's reachable.";
  // The service's answer to switching it off there: gone, refused or signed out leave nothing to tell.
  for (auto [status, notice] : std::vector<std::pair<unsigned, Json>>{{404, nullptr}, {403, nullptr}, {401, nullptr},
                                                                      {500, not_told}}) {
    SCOPED_TRACE(status);
    // Turning on comes before the scripted reply because it uses the same PUT route and would
    // otherwise meet the refusal itself.
    ASSERT_TRUE(call("mac_browser_set", Json{{"on", true}, {"assistant", "a1"}})["ok"]);
    server_.script("PUT", BrowserSwitchService::path("a1"), standin::Reply::detail(status, "no"));
    auto off = call("mac_browser_set", Json{{"on", false}});
    ASSERT_TRUE(off["ok"]) << off;
    EXPECT_EQ(off["value"]["notice"], notice);
  }
}

TEST_F(BrowserCommands, RefusalsOfTheServiceBecomeSentences) {
  sign_in();
  server_.script("PUT", BrowserSwitchService::path("a2"), standin::Reply::detail(403, "only the owner may do this."));
  EXPECT_EQ(call("mac_browser_set", Json{{"on", true}, {"assistant", "a2"}}),
            testing::failure("Only the owner may do this."));
  // The refused assistant is not saved: the setting keeps the fixture's a1.
  EXPECT_EQ(st().settings.copy().mac_browser_assistant, "a1");
}

// The watcher speaks up when the link's state changes, and stays quiet while it does not.
TEST_F(BrowserCommands, TheWatcherTellsOfALinkThatCameOrWent) {
  sign_in();
  start_computer_browser_watch(app_);
  ASSERT_TRUE(link_.wait_accepted(1));
  wait_connected();
  // The count has to settle before it serves as the baseline, or a late event from the start would
  // be taken for the one that the reset causes.
  const std::size_t running = settled_changes();
  EXPECT_GE(running, 2u);  // the refresh's and the first tick's with a link
  run(reset_running_link(app_));
  // Exactly one more event: the link going away is told once, and not again while it stays away.
  EXPECT_EQ(settled_changes(), running + 1);
}

// Without a link the watcher rests; a link started later wakes it, and it watches that link.
TEST_F(BrowserCommands, TheWatcherWakesForALinkStartedLater) {
  start_computer_browser_watch(app_);
  // Nobody is signed in, so there is no link to tell of, and the wait lasts the full 2.5 seconds
  // to show that nothing comes.
  EXPECT_EQ(settled_changes(), 0u);
  sign_in();
  // Signing in only stores tokens; the refresh is what brings the link up.
  refresh();
  ASSERT_TRUE(link_.wait_accepted(1));
  wait_connected();
  const std::size_t running = settled_changes();
  EXPECT_GE(running, 2u);  // the refresh's and the woken watcher's
  run(reset_running_link(app_));
  EXPECT_EQ(settled_changes(), running + 1);
}

// The id is checked before the session is looked up: "abc" is refused as an error, while a
// well-formed id, or none, gets a plain false because no session runs.
TEST_F(BrowserCommands, FrontNeedsABrowserIdAndARunningSession) {
  EXPECT_EQ(call("mac_browser_front", Json{{"session", "abc"}}), testing::failure("no such browser"));
  EXPECT_EQ(call("mac_browser_front", Json{{"session", "brw_0123456789ab"}}), testing::answer(false));
  EXPECT_EQ(call("mac_browser_front", Json::object()), testing::answer(false));
}

}  // namespace
}  // namespace vorn
