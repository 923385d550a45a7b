#include "account/boxes.hpp"
#include "account/keychain_stores.hpp"
#include "app/command_harness.hpp"
#include "app/state_setup.hpp"
#include "ground/app_state.hpp"
#include "net/http_client.hpp"
#include "platform/keychain_memory.hpp"
#include "standin/account_service.hpp"
#include "standin/box_service.hpp"
#include "standin/event_feed.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

namespace vorn {
namespace {

using standin::test_project_id;

// The commands through the dispatcher, against the stand-in, with the events that reach the window.
struct ProjectCommands : ::testing::Test {
  testing::TestApp test;
  testing::TempDir dir;
  standin::Server server;
  standin::AccountService service{server};
  standin::BoxService computers{server};
  std::shared_ptr<SessionStore> store = keychain_session_store(std::make_shared<MemorySecretItems>());
  std::mutex lock;
  std::condition_variable changed;
  // Guarded by lock. Each entry is an object with the event's name as its single key, and entries
  // are never removed, so a test may wait for an event that has already come.
  std::vector<Json> events;

  ProjectCommands() {
    AppStateInputs inputs;
    inputs.data_dir = dir / "data";
    inputs.cache_dir = dir / "cache";
    inputs.settings.server = server.url();
    inputs.token_store = store;
    inputs.client = *HttpClient::create(test.runtime.executor(), {.proxy = {}});
    test.app.manage(make_app_state(std::move(inputs)));
    // The callback can run while the test thread is waiting, so it takes the lock before adding
    // and then wakes wait_event().
    test.app.attach_shell(nullptr, [this](std::string_view, std::string_view event, const Json& payload) {
      std::lock_guard hold(lock);
      events.push_back(Json{{std::string(event), payload}});
      changed.notify_all();
    });
    service.add_person("ada@example.com", {"pw"});
    auto pair = service.issue("ada@example.com");
    // Saved under the same address as inputs.settings.server, which is how the commands come to
    // find this session.
    EXPECT_TRUE(store->save(server.url(), {pair.access_token, pair.refresh_token, "dev-standin", 4'000'000'000}));
    computers.add_project(std::string(test_project_id));
  }
  ~ProjectCommands() override { reset_boxes(*test.app.state()->boxes); }

  // The label names the calling window; some commands answer differently for a window other than
  // main.
  Json dispatch(const std::string& name, Json args, const std::string& label = "main") {
    return testing::dispatch_and_wait(test.app, name, std::move(args), label);
  }
  // Looks through the events already held before sleeping, then again on each wake. The match is
  // exact, payload included, and false means ten seconds passed without it.
  bool wait_event(const Json& event) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10),
                            [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
};

// The "from": "box" mark sets these failures apart from those of box_connect, which carry only a
// status and a detail.
Json box_failure(int status, std::string_view detail) {
  return testing::failure(Json{{"status", status}, {"detail", detail}, {"data", {{"from", "box"}}}});
}

TEST_F(ProjectCommands, ConnectAnswersOnlyThePreviewOrigin) {
  // The whole answer is compared, so any further field handed to the window would fail here.
  EXPECT_EQ(dispatch("box_connect", {{"pid", test_project_id}}), testing::answer(Json{{"preview_url", computers.preview_origin()}}));
  // The same project was just connected from main, so the label alone causes this refusal.
  EXPECT_EQ(dispatch("box_connect", {{"pid", test_project_id}}, "preview-1"),
            testing::failure(Json{{"status", 403}, {"detail", "not allowed from this window"}}));
  EXPECT_EQ(dispatch("box_connect", {{"pid", "cp_x"}}), testing::failure(Json{{"status", 404}, {"detail", "no such project"}}));
}

TEST_F(ProjectCommands, CallsOnlyWhatTheAllowListHolds) {
  computers.echo("GET", "/api/session");
  // The method is given in lower case and the path has a query: neither stops the match with the
  // allowed GET, and the query still reaches the server whole.
  auto answered = dispatch("box_call", {{"pid", test_project_id}, {"req", {{"method", "get"}, {"path", "/api/session?x=1"}}}});
  ASSERT_EQ(answered["ok"], true) << answered;
  EXPECT_EQ(answered["value"]["target"], "/api/session?x=1");
  auto as_text = dispatch("box_call", {{"pid", test_project_id}, {"req", {{"method", "GET"}, {"path", "/api/session"}, {"as_text", true}}}});
  EXPECT_TRUE(as_text["value"].is_string());
  const std::string cannot = "The app can’t ask the project that.";
  EXPECT_EQ(dispatch("box_call", {{"pid", test_project_id}, {"req", {{"method", "PUT"}, {"path", "/api/session"}}}}), box_failure(403, cannot));
  // An unknown project gets the same 403 and sentence as a call that isn't allowed, unlike
  // box_connect, which answers 404.
  EXPECT_EQ(dispatch("box_call", {{"pid", "cp_x"}, {"req", {{"method", "GET"}, {"path", "/api/session"}}}}), box_failure(403, cannot));
  // "!!" can't be decoded as Base64, and the 400 instead of a 403 shows that the body is what was
  // refused.
  EXPECT_EQ(dispatch("box_call", {{"pid", test_project_id}, {"req", {{"method", "POST"}, {"path", "/api/session"}, {"raw_b64", "!!"}}}}),
            box_failure(400, "That file couldn’t be read."));
  auto missing = dispatch("box_call", {{"pid", test_project_id}, {"req", {{"path", "/api/session"}}}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_TRUE(missing["error"].is_string());
}

TEST_F(ProjectCommands, EventStreamReachesTheWindowAndLeavingEndsIt) {
  auto feed = std::make_shared<standin::Feed>();
  server.script("GET", "/api/event", standin::Feed::reply(feed));
  EXPECT_EQ(dispatch("box_events_open", {{"pid", "nope"}}), testing::failure("no such project"));
  // Closing a stream for an unknown project succeeds, though opening one fails, so a window may
  // close without checking first.
  EXPECT_EQ(dispatch("box_events_close", {{"pid", "nope"}}), testing::answer(nullptr));
  EXPECT_EQ(dispatch("box_events_open", {{"pid", test_project_id}}), testing::answer(nullptr));
  ASSERT_TRUE(feed->wait_opened());
  feed->send("data: {\"type\":\"ready\"}\n\n");
  ASSERT_TRUE(wait_event(Json{{"box-event", {{"pid", test_project_id}, {"event", {{"type", "ready"}}}}}}));
  ASSERT_TRUE(wait_event(Json{{"box-stream", {{"pid", test_project_id}, {"state", "open"}}}}));
  EXPECT_EQ(dispatch("box_leave", {{"pid", test_project_id}}), testing::answer(nullptr));
  // Leaving has to end the request itself, seen here from the server's side, as well as drop the
  // entry from connections.
  ASSERT_TRUE(feed->wait_hung_up());
  EXPECT_TRUE(test.app.state()->boxes->connections.copy().empty());
}

TEST_F(ProjectCommands, ServerChangeResetsTheProjects) {
  // Connecting first records an origin pin; without one the empty checks below would pass whatever
  // the command did.
  ASSERT_EQ(dispatch("box_connect", {{"pid", test_project_id}})["ok"], true);
  EXPECT_EQ(test.app.state()->boxes->origin_pins.copy().size(), 1u);
  // The address differs from the current one only by its closing slash, and the projects are still
  // reset.
  ASSERT_EQ(dispatch("settings_set_server", {{"address", server.url() + "/"}})["ok"], true);
  EXPECT_TRUE(test.app.state()->boxes->origin_pins.copy().empty());
  EXPECT_TRUE(test.app.state()->boxes->connections.copy().empty());
}

TEST_F(ProjectCommands, TerminalInputRules) {
  // One byte more than 64 KiB. No terminal "t" was ever opened, so getting this sentence and not
  // the closed one shows that the size is checked first.
  EXPECT_EQ(dispatch("box_pty_input", {{"termId", "t"}, {"data", std::string(65'537, 'a')}}),
            testing::failure("That’s too much to paste into the terminal at once."));
  EXPECT_EQ(dispatch("box_pty_input", {{"termId", "t"}, {"data", "ls"}}), testing::failure("The terminal has closed."));
  EXPECT_EQ(dispatch("box_pty_close", {{"termId", "t"}}), testing::answer(nullptr));
}

TEST_F(ProjectCommands, PublishArgumentsAreReadFirst) {
  // "secret" is turned down while the arguments are read, hence an error naming `args`. With
  // "public" the same call gets as far as looking up the folder.
  auto refused = dispatch("publish", {{"args", {{"folder_id", "f"}, {"app", "a"}, {"visibility", "secret"}}}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused["error"].get<std::string>().find("`args`"), std::string::npos);
  EXPECT_EQ(dispatch("publish", {{"args", {{"folder_id", "f"}, {"app", "a"}, {"visibility", "public"}}}}),
            testing::failure("that folder isn't in your list"));
}

}  // namespace
}  // namespace vorn
