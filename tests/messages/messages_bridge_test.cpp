// The Messages bridge loop and its two commands against the service stand-in, with the bridge
// forced to "supported" (this computer has no Messages application), a fixture database and the
// script runner played by a double.
#include "account/keychain_stores.hpp"
#include "app/command_harness.hpp"
#include "app/state_setup.hpp"
#include "bridges/messages_bridge.hpp"
#include "bridges/messages_state.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "messages/messages_fixture.hpp"
#include "net/http_client.hpp"
#include "platform/keychain_memory.hpp"
#include "standin/account_service.hpp"
#include "standin/messages_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <ctime>

namespace vorn::testing {
namespace {

constexpr std::string_view assistant = "as-1";

struct MessagesBridgeTest : ::testing::Test {
  TestApp test;
  MessagesHome m;
  standin::Server server;
  standin::AccountService service{server};
  standin::MessagesService bridge_routes{server, std::string(assistant)};
  std::shared_ptr<SessionStore> store = keychain_session_store(std::make_shared<MemorySecretItems>());
  // Guards events alone, because the shell callback appends to it while a test may be reading it
  // from its own thread.
  std::mutex lock;
  std::vector<std::string> events;
  std::vector<std::vector<std::string>> sends;
  // Unix seconds, handed to the bridge through options(). A test steps over the bridge's waiting
  // times by adding to it, so nothing here has to sleep.
  std::int64_t clock = 1'800'000'000;

  explicit MessagesBridgeTest(bool supported = true) {
    AppStateInputs inputs;
    inputs.data_dir = m.dir / "data";
    inputs.cache_dir = m.dir / "cache";
    inputs.settings.server = server.url();
    inputs.token_store = store;
    inputs.client = *HttpClient::create(test.runtime.executor(), {.proxy = {}});
    inputs.home = m.home;
    test.app.manage(make_app_state(std::move(inputs)));
    // Set by hand after the state is built, since the value found on the machine running the tests
    // would make the commands answer their unsupported records.
    state().messages->supported = supported;
    // Only the event's name is kept. The tests compare the whole list, so an extra notice fails
    // them just as a missing one does.
    test.app.attach_shell(nullptr, [this](std::string_view, std::string_view event, const Json&) {
      std::lock_guard hold(lock);
      events.emplace_back(event);
    });
    service.add_person("ada@example.com", {"pw"});
    auto pair = service.issue("ada@example.com");
    // The session is filed under the server's address, the same key the turning-off test clears to
    // leave the bridge signed out.
    EXPECT_TRUE(store->save(server.url(), {pair.access_token, pair.refresh_token, "dev-standin", 4'000'000'000}));
  }

  AppState& state() { return *test.app.state(); }
  // Gives the bridge a sender whose runner succeeds at once and whose pause does nothing. The
  // runner gets the arguments in the order "-e", script, "--", recipient, text, kind, which is why
  // 3, 4 and 5 are the indexes of interest in sends.
  MessagesBridgeOptions options() {
    MessagesSender sender{[this](const std::vector<std::string>& args) -> std::expected<CapturedRun, std::string> {
                            sends.push_back(args);
                            // The row stands for what Messages would store. With is_sent at 1 the
                            // delivery watch finds it straight away, and because it lands in the
                            // same database, a later pass reads it back as an outgoing message.
                            m.add({.guid = "sent-" + std::to_string(sends.size()), .text = args[4], .from_me = 1,
                                   .date = 1, .handle = args[3], .is_sent = 1});
                            return CapturedRun{};
                          },
                          [](std::chrono::milliseconds) {}};
    return {sender, [this] { return clock; }};
  }
  void pass(MessagesBridge& bridge) {
    // get() blocks until the pass is over and rethrows what it threw, so sends and the settings
    // can be checked as soon as pass() returns. It must be called from a thread the executor
    // doesn't need, or it would wait for itself.
    boost::asio::co_spawn(test.runtime.executor(), bridge.pass(), boost::asio::use_future).get();
  }
  Json status() { return dispatch_and_wait(test.app, "messages_status", Json::object())["value"]; }
  // Writes the choice straight into the settings instead of using messages_set, so the service
  // records no switch and the test picks the starting cursor itself.
  void turn_on_for(std::string_view id, std::uint64_t cursor) {
    ASSERT_TRUE(save_messages_assistant(state(), std::string(id), cursor));
  }
};

TEST_F(MessagesBridgeTest, TurningOnTellsTheServiceStoresTheCursorAndWakesTheLoop) {
  // 900,000 seconds is a little over ten days, well outside the three days that a fresh start
  // looks back. The age is taken from the real time because the command isn't given the fixture's
  // clock.
  m.add({.guid = "old", .text = "old", .date = apple_nanos(std::time(nullptr) - 900'000), .handle = "+15550001111"});
  // The id with a slash is refused before the service is told anything, which the empty switch
  // list confirms.
  EXPECT_EQ(dispatch_and_wait(test.app, "messages_set", {{"on", true}, {"assistant", "a/b"}}),
            failure("choose an assistant first"));
  EXPECT_TRUE(bridge_routes.switches().empty());

  const Json on = dispatch_and_wait(test.app, "messages_set", {{"on", true}, {"assistant", assistant}});
  EXPECT_EQ(dump_compact(on), R"({"ok":true,"value":{"supported":true,"on":true,"assistant":"as-1","can_read":true,)"
                              R"("problem":null,"last_sync":null,"passed_on":0,"sent":0}})");
  ASSERT_EQ(bridge_routes.switches().size(), 1u);
  EXPECT_EQ(bridge_routes.switches()[0]["on"], true);
  EXPECT_TRUE(bridge_routes.switches()[0]["device"].is_string());
  // The only row is too old to pass on, so the cursor starts at that row's id, 1, and only later
  // rows will be read.
  EXPECT_EQ(settings_snapshot(state()).messages_cursor, 1u);
  // The wake-up is kept for the loop's next wait.
  EXPECT_TRUE(boost::asio::co_spawn(test.runtime.executor(), state().messages->wake.wait_for(std::chrono::hours(1)),
                                    boost::asio::use_future)
                  .get());

  // Turning on again for the same assistant keeps where it stopped.
  save_settings(state(), [](Settings& s) { s.messages_cursor = 7; });
  // Working the start out afresh would give 1 again, so finding 7 afterwards shows that the stored
  // position was kept.
  dispatch_and_wait(test.app, "messages_set", {{"on", true}, {"assistant", assistant}});
  EXPECT_EQ(settings_snapshot(state()).messages_cursor, 7u);
}

TEST_F(MessagesBridgeTest, BacklogPassesRetriesAfterRefusalAndTheOutboxInOrder) {
  // At 200 rows a pass this backlog takes three successful passes: rows 1 to 200, 201 to 400, then
  // 401 onwards.
  for (int i = 0; i < 450; ++i) m.add({.guid = "g" + std::to_string(i), .text = "hi", .date = 1, .handle = "+15550001111"});
  turn_on_for(assistant, 0);
  MessagesBridge bridge(test.app, options());

  pass(bridge);
  // Refused twice (the retry after a fresh token too): the same messages come again next time.
  server.script("POST", bridge_routes.sync_path(), standin::Reply::detail(401, "Session expired"));
  // With one refusal scripted, the retry inside the same pass would get through. The second makes
  // the pass itself fail, leaving the cursor at 200 and the sign-in problem in the status.
  server.script("POST", bridge_routes.sync_path(), standin::Reply::detail(401, "Session expired"));
  pass(bridge);
  EXPECT_EQ(status()["problem"], "Sign in to Vorn again to carry on with Messages");
  // Two of the four items can't be used: one has no id to report back under and one isn't an
  // object. Both must be skipped without a run or a result, and without stopping the item after
  // them.
  bridge_routes.answer_next_sync(
      {{"outbox", {{{"id", "o1"}, {"to", "+15552223333"}, {"text", "first"}},
                   {{"to", "+15552223333"}, {"text", "no id"}},
                   "not an item",
                   {{"id", "o2"}, {"to", "bob@example.com"}, {"text", "second"}, {"service", "SMS"}}}}});
  // This pass hands over rows 201 to 400 and receives the outbox. The results travel with the next
  // sync, so a further pass is needed to see them.
  pass(bridge);
  pass(bridge);

  const auto syncs = bridge_routes.syncs();
  // Four passes but three recorded syncs: the scripted refusals are answered before the route that
  // records them.
  ASSERT_EQ(syncs.size(), 3u);
  EXPECT_EQ(syncs[0]["messages"].size(), 200u);
  EXPECT_EQ(syncs[0]["cursor"], 200);
  // The guids count from 0 and the row ids from 1, so "g200" is row 201, the first one above the
  // cursor of 200.
  EXPECT_EQ(syncs[1]["messages"][0]["id"], "g200") << "refused messages are read again";
  // The last 50, and the two messages the outbox just sent, as the database now holds them.
  EXPECT_EQ(syncs[2]["messages"].size(), 52u);
  EXPECT_EQ(syncs[2]["messages"][51]["outgoing"], true);
  // The 450 rows of the backlog plus the two written by the sends.
  EXPECT_EQ(syncs[2]["cursor"], 452);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0][3], "+15552223333");
  EXPECT_EQ(sends[1][3], "bob@example.com");
  EXPECT_EQ(sends[1][5], "SMS");
  EXPECT_EQ(dump_compact(syncs[2]["sent"]),
            R"([{"id":"o1","ok":true,"error":null},{"id":"o2","ok":true,"error":null}])");
  const Json now = status();
  EXPECT_EQ(now["problem"], nullptr);
  // 200 + 200 + 52: the refused pass adds nothing, and the bridge's own sent messages are counted
  // when they are read back.
  EXPECT_EQ(now["passed_on"], 452);
  EXPECT_EQ(now["sent"], 2);
  // The clock counts seconds while the status reports milliseconds.
  EXPECT_EQ(now["last_sync"], clock * 1000);
  EXPECT_EQ(settings_snapshot(state()).messages_cursor, 452u);
}

TEST_F(MessagesBridgeTest, AnItemOfferedAgainAfterARestartIsNotSentTwice) {
  turn_on_for(assistant, 0);
  const Json outbox = {{"outbox", {{{"id", "o1"}, {"to", "+15552223333"}, {"text", "once"}}}}};
  {
    // The inner block ends the first bridge before the second is made. The app state and the
    // folders carry over, so the record of what was sent has to live outside the bridge object.
    MessagesBridge bridge(test.app, options());
    bridge_routes.answer_next_sync(outbox);
    pass(bridge);
  }
  MessagesBridge restarted(test.app, options());
  bridge_routes.answer_next_sync(outbox);
  pass(restarted);
  pass(restarted);
  EXPECT_EQ(sends.size(), 1u);
  // The repeated offer is still answered as delivered, although the script ran only once.
  EXPECT_EQ(dump_compact(bridge_routes.syncs().back()["sent"]), R"([{"id":"o1","ok":true,"error":null}])");
}

TEST_F(MessagesBridgeTest, HeartbeatServiceTurnOffAndAnAssistantChangedDuringThePass) {
  turn_on_for(assistant, 0);
  MessagesBridge bridge(test.app, options());
  pass(bridge);  // the first pass syncs without news
  pass(bridge);  // nothing new, too soon
  EXPECT_EQ(bridge_routes.syncs().size(), 1u);
  // Eight seconds are enough for a sync that carries no news. Without the step the pass stays
  // silent, as the second one above did.
  clock += 8;
  pass(bridge);
  EXPECT_EQ(bridge_routes.syncs().size(), 2u);

  // The person moved the bridge to another assistant while this pass talked to the service.
  server.route("POST", bridge_routes.sync_path(), [this](const standin::Request&) {
    save_settings(state(), [](Settings& s) {
      s.messages_assistant = "as-2";
      s.messages_cursor = 3;
    });
    return standin::Reply::json(200, Json{{"on", false}});
  });
  clock += 8;
  pass(bridge);
  const Settings after = settings_snapshot(state());
  // The "off" was an answer about as-1. Applied blindly it would wipe the choice of as-2 and its
  // cursor of 3, so the pass has to check that its assistant is still the chosen one.
  EXPECT_EQ(after.messages_assistant, "as-2");
  EXPECT_EQ(after.messages_cursor, 3u);

  // With as-1 chosen again and left alone during the pass, the same answer does apply, and both
  // the assistant and the cursor are cleared.
  save_settings(state(), [](Settings& s) { s.messages_assistant = std::string(assistant); });
  server.route("POST", bridge_routes.sync_path(), [](const standin::Request&) {
    return standin::Reply::json(200, Json{{"on", false}});
  });
  clock += 8;
  pass(bridge);
  EXPECT_EQ(settings_snapshot(state()).messages_assistant, std::nullopt);
  EXPECT_EQ(settings_snapshot(state()).messages_cursor, std::nullopt);
  std::lock_guard hold(lock);
  // One event over five passes, so plain syncs don't each announce a change.
  EXPECT_EQ(events, std::vector<std::string>{"messages-changed"});
}

TEST_F(MessagesBridgeTest, AnUnreadableDatabaseIsReportedAtItsPace) {
  turn_on_for(assistant, 0);
  // Removing the file makes every read fail from the first pass on.
  std::filesystem::remove(m.chat_db);
  MessagesBridge bridge(test.app, options());
  pass(bridge);
  pass(bridge);
  // One second past the 30 between notices. Three passes therefore give two notices: the first,
  // none for the second, and one after this step.
  clock += 31;
  pass(bridge);
  const Json now = status();
  EXPECT_EQ(now["can_read"], false);
  EXPECT_TRUE(now["problem"].get<std::string>().starts_with("Vorn needs Full Disk Access")) << now;
  const auto notices = bridge_routes.syncs();
  ASSERT_EQ(notices.size(), 2u) << "a blocked notice now and again after 30 seconds";
  // The notice carries no cursor, since nothing was read.
  EXPECT_EQ(dump_compact(notices[0]), R"({"messages":[],"sent":[],"blocked":"full_disk_access"})");
  std::lock_guard hold(lock);
  EXPECT_EQ(events, std::vector<std::string>{"messages-changed"}) << "one change notice while it stays blocked";
}

TEST_F(MessagesBridgeTest, DemoModeAndUnsafeIdsSendNothing) {
  m.add({.guid = "g", .text = "hi", .date = 1, .handle = "+15550001111"});
  turn_on_for(assistant, 0);
  // A row is waiting and an assistant is chosen, so the demo setting is the only thing holding the
  // sync back.
  save_settings(state(), [](Settings& s) { s.demo = true; });
  MessagesBridge bridge(test.app, options());
  pass(bridge);
  EXPECT_TRUE(bridge_routes.syncs().empty());

  save_settings(state(), [](Settings& s) {
    s.demo = false;
    s.messages_assistant = "../as-1";
  });
  pass(bridge);
  EXPECT_TRUE(bridge_routes.syncs().empty());
  EXPECT_EQ(status()["problem"], "Couldn't reach your assistant: not an assistant");
  // Stricter than the empty sync list: no request of any kind reached the server, so the id was
  // turned down before it could become part of a path.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(MessagesBridgeTest, TurningOffTakesEffectHereEvenWhenTheServiceIsUnreachable) {
  turn_on_for(assistant, 5);
  state().messages->state.with([](MessagesState& s) { s.passed_on = 4; });
  // The server still runs. Dropping the session is what keeps the bridge from telling it, and
  // turning off has to succeed here all the same.
  store->clear(server.url());
  const Json off = dispatch_and_wait(test.app, "messages_set", {{"on", false}});
  // The count of 4 set above is back at 0, and the choice is gone together with its cursor.
  EXPECT_EQ(dump_compact(off), R"({"ok":true,"value":{"supported":true,"on":false,"assistant":null,"can_read":null,)"
                               R"("problem":null,"last_sync":null,"passed_on":0,"sent":0}})");
  EXPECT_EQ(settings_snapshot(state()).messages_cursor, std::nullopt);
}

// The same fixture with the bridge left unsupported, so both commands go through their other
// branch.
struct MessagesOnLinux : MessagesBridgeTest {
  MessagesOnLinux() : MessagesBridgeTest(false) {}
};

TEST_F(MessagesOnLinux, CommandsAnswerTheUnsupportedRecords) {
  EXPECT_EQ(dump_compact(status()), R"({"supported":false,"on":false,"assistant":null,"can_read":null,)"
                                    R"("problem":null,"last_sync":null,"passed_on":0,"sent":0})");
  EXPECT_EQ(dispatch_and_wait(test.app, "messages_set", {{"on", true}, {"assistant", assistant}}),
            failure("Messages on your own computer is for the Mac app for now."));
  // Turning off is accepted even here, where turning on is refused, and neither one reaches the
  // service.
  EXPECT_EQ(dispatch_and_wait(test.app, "messages_set", {{"on", false}})["value"]["on"], false);
  EXPECT_TRUE(bridge_routes.switches().empty());
}

}  // namespace
}  // namespace vorn::testing
