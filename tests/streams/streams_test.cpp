/*
 * Tests the two long-running stream tasks and the registries that hold them. An agent stream keeps
 * reconnecting until it is stopped or the session is lost, while a live view also ends on a
 * refusal, on a finished hand-over or after too many failures. Most tests script what successive
 * connections get, start a task and compare the whole list of reports, so order and duplicates
 * matter. The last part opens streams through the shared state, where a key holds one stream at a
 * time.
 */
#include "stream_fixture.hpp"

namespace vorn {
namespace {

using standin::Reply;
using testing::event;
using testing::signed_out_report;
using testing::state;

struct AgentStream : testing::StreamFixture {};
struct LiveView : testing::StreamFixture {};

TEST(StreamRetries, PausesGrowAndStopGrowing) {
  // Attempts count from 1. The agent's pause doubles from 1 unit, and the sixth, which would be
  // 32, is held at 30; the live view's starts at 2 and stays at 16 from the fourth on.
  const unsigned agent[] = {1, 2, 4, 8, 16, 30, 30, 30};
  const unsigned live[] = {2, 4, 8, 16, 16, 16};
  for (unsigned n = 1; n <= 8; ++n) EXPECT_EQ(agent_retry_units(n), agent[n - 1]) << n;
  for (unsigned n = 1; n <= 6; ++n) EXPECT_EQ(live_retry_units(n), live[n - 1]) << n;
  // Doubling on to the thousandth attempt would overflow an unsigned, so the limit has to hold far
  // out as well.
  EXPECT_EQ(agent_retry_units(1000), 30u);
}

TEST_F(AgentStream, PassesOnObjectsAndNamesThemByTheirEvent) {
  auto tokens = sign_in();
  auto feed = this->feed(events_path);
  start_agent(source());
  ASSERT_TRUE(feed->wait_opened());
  // One event cut across three pieces, a character cut between two of them.
  feed->send("event: hello\ndata: {\"ignored\": true}\n\n: keep-alive\n\ndata: {\"text\": \"caf\xC3");
  feed->send("\xA9\"}\n");
  feed->send("\nevent: step\ndata: {\"kind\": \"old\", \"n\": 1}\n\ndata: [1, 2]\n\ndata: 42\n\nevent: x\ndata: nope\n\n");
  feed->send("data: {\"last\": true}\n\n");
  // Events are reported in order, so once this last one has arrived the earlier ones have been
  // dealt with and the list can be compared.
  ASSERT_TRUE(reports.wait_for(event(Json{{"last", true}})));
  // The hello event, the array, the number and the text that isn't JSON are left out. The event
  // name step replaces the "old" in "kind", and an event without a name gets no "kind" at all.
  EXPECT_EQ(reports.entries(), (std::vector<Json>{state("connecting"), state("open"), event(Json{{"text", "café"}}),
                                                  event(Json{{"kind", "step"}, {"n", 1}}),
                                                  event(Json{{"last", true}})}));
  const auto request = server.requests().back();
  EXPECT_EQ(request.header("Authorization"), "Bearer " + tokens.access_token);
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.header("User-Agent"), "VornDesktop/0.2.34");
}

TEST_F(AgentStream, ReconnectsAfterRefusalsEndsAndSilence) {
  sign_in();
  server.script("GET", events_path, Reply::detail(404, "no such assistant"));
  server.script("GET", events_path, Reply::detail(403, "not yours"));
  auto first = feed(events_path);
  auto quiet = feed(events_path);
  auto third = feed(events_path);
  // A short silence limit, so that the quiet connection is given up after 300 ms and not after the
  // default ten seconds.
  start_agent(source(std::chrono::milliseconds(300)));
  ASSERT_TRUE(first->wait_opened());
  first->send("data: {\"n\": 1}\n\n");
  first->end();
  // The second connection says nothing: after the silence limit the task hangs up and comes back.
  ASSERT_TRUE(quiet->wait_opened());
  ASSERT_TRUE(quiet->wait_hung_up());
  ASSERT_TRUE(third->wait_opened());
  third->send("data: {\"n\": 3}\n\n");
  ASSERT_TRUE(reports.wait_for(event(Json{{"n", 3}})));
  // An attempt reports "connecting" when it begins and again when it fails or ends, before the
  // pause. The 404 therefore gives two, and two also stand between the first connection's event
  // and the second one's "open". Neither refusal ends the stream.
  EXPECT_EQ(reports.entries(),
            (std::vector<Json>{state("connecting"), state("connecting"),                    // 404
                               state("connecting"), state("connecting"),                    // 403
                               state("connecting"), state("open"), event(Json{{"n", 1}}),   // ended
                               state("connecting"), state("connecting"), state("open"),     // silent
                               state("connecting"), state("connecting"), state("open"), event(Json{{"n", 3}})}));
}

TEST_F(AgentStream, WithoutASessionReportsClosedAndSignedOut) {
  start_agent(source());
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(reports.entries(), (std::vector<Json>{state("connecting"), state("closed"), signed_out_report}));
  // The missing session is noticed before a connection is made, so the service sees no request for
  // events.
  EXPECT_EQ(server.count("GET", events_path), 0u);
}

TEST_F(AgentStream, A401WhoseRefreshIsRefusedEndsTheStream) {
  auto tokens = sign_in();
  server.script("GET", events_path, Reply::detail(401, "expired"));
  // With the renewal refused as well there is nothing left to retry with: the stream closes and
  // the stored session is removed.
  server.script("POST", "/api/portal/token/refresh", Reply::detail(401, "session expired"));
  start_agent(source());
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(reports.entries(), (std::vector<Json>{state("connecting"), state("closed"), signed_out_report}));
  EXPECT_FALSE(session());
}

TEST_F(AgentStream, A401WithARenewedSessionIsRetried) {
  auto tokens = sign_in();
  server.script("GET", events_path, Reply::detail(401, "expired"));
  auto feed = this->feed(events_path);
  start_agent(source());
  ASSERT_TRUE(feed->wait_opened());
  ASSERT_TRUE(reports.wait_for(state("open")));
  EXPECT_EQ(server.count("POST", "/api/portal/token/refresh"), 1u);
  EXPECT_NE(session()->access_token, tokens.access_token);
  // The retry must carry the renewed token; repeating the old one would only bring another 401.
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer " + session()->access_token);
}

TEST_F(AgentStream, StoppingHangsUpAndReportsNothingMore) {
  sign_in();
  auto feed = this->feed(events_path);
  start_agent(source());
  ASSERT_TRUE(reports.wait_for(state("open")));
  running();
  ASSERT_TRUE(feed->wait_hung_up());
  ASSERT_TRUE(wait_ended());
  // Compared after the task has ended, when it can add nothing more. Stopping on request gives
  // neither a "closed" nor another "connecting".
  EXPECT_EQ(reports.entries(), (std::vector<Json>{state("connecting"), state("open")}));
}

TEST_F(LiveView, PassesOnEveryJsonValueUntilTheHandOverEnds) {
  sign_in();
  auto feed = this->feed(live_path);
  start_live(source());
  ASSERT_TRUE(feed->wait_opened());
  feed->send("event: frame\ndata: {\"type\": \"state\", \"state\": \"handed\"}\n\ndata: [1]\n\ndata: not json\n\n");
  // A state of 3 is passed on like other values and doesn't end the view; the string "done" does.
  feed->send("data: {\"type\": \"state\", \"state\": 3}\n\ndata: {\"type\": \"state\", \"state\": \"done\"}\n\n");
  feed->send("data: {\"after\": true}\n\n");
  ASSERT_TRUE(wait_ended());
  // Unlike the agent stream, arrays are passed on and the event name frame is not added to the
  // object. Only the text that isn't JSON is dropped. The "done" event itself is reported before
  // "ended", and what follows it in the feed is not.
  EXPECT_EQ(reports.entries(),
            (std::vector<Json>{state("connecting"), state("open"),
                               event(Json{{"type", "state"}, {"state", "handed"}}), event(Json::array({1})),
                               event(Json{{"type", "state"}, {"state", 3}}),
                               event(Json{{"type", "state"}, {"state", "done"}}), state("ended")}));
  EXPECT_TRUE(feed->wait_hung_up());
}

TEST_F(LiveView, RefusalsEndTheStreamWithTheirDetail) {
  sign_in();
  struct Case {
    Reply reply;
    Json report;
  };
  const std::string long_detail(500, 'x');
  // 404 and 409 give "gone" and 403 gives "refused", each after a single attempt. The service's
  // detail is used if it is a string, cut to 300 characters; an empty body, an HTML page or a
  // numeric detail falls back to a fixed sentence.
  const Case cases[] = {
      {Reply::detail(404, "The hand-over ended"), state("gone", "The hand-over ended")},
      {Reply{404, "", {}}, state("gone", "This browser isn’t waiting for you any more")},
      {Reply{409, "<html>busy</html>", {{"Content-Type", "text/html"}}},
       state("gone", "This browser isn’t waiting for you any more")},
      {Reply::json(403, Json{{"detail", 7}}),
       state("refused", "Only the person this assistant works for can open the browser it handed over")},
      {Reply::detail(403, long_detail), state("refused", long_detail.substr(0, 300))},
  };
  for (const auto& c : cases) {
    reports.clear();
    {
      // The flag is still true from the previous case, and wait_ended() would return at once
      // without this reset. The earlier task is already over, so it can't set the flag again.
      std::lock_guard hold(end_lock);
      task_ended = false;
    }
    server.script("GET", live_path, c.reply);
    start_live(source());
    ASSERT_TRUE(wait_ended());
    EXPECT_EQ(reports.entries(), (std::vector<Json>{state("connecting"), c.report}));
  }
}

TEST_F(LiveView, GivesUpAfterSevenFailedAttemptsInARow) {
  sign_in();
  auto feed = this->feed(live_path);
  // Six of these are used: the first connection and six refusals make the seven requests counted
  // below. The spare one would answer an eighth, which must not come.
  for (int i = 0; i < 7; ++i) server.script("GET", live_path, Reply::detail(500, "down"));
  start_live(source());
  ASSERT_TRUE(feed->wait_opened());
  feed->send("data: {}\n\n");
  feed->end();  // delivered: the count restarts at one, so six more failures end it
  ASSERT_TRUE(wait_ended());
  std::vector<Json> expected{state("connecting"), state("open"), event(Json::object())};
  // A live view reports "connecting" once per attempt, at its start, so six refusals add six
  // entries.
  for (int i = 0; i < 6; ++i) expected.push_back(state("connecting"));
  expected.push_back(state("closed", "Vorn can’t be reached right now"));
  EXPECT_EQ(reports.entries(), expected);
  EXPECT_EQ(server.count("GET", live_path), 7u);
}

TEST_F(LiveView, WithoutASessionReportsClosedAndSignedOut) {
  start_live(source());
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(reports.entries(), (std::vector<Json>{state("connecting"), state("closed"), signed_out_report}));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

struct StreamRegistries : testing::StreamFixture {
  // Streams opened through the registries are not in running, so the base destructor would not
  // stop them. They are stopped here, while reports, which their sinks refer to, still exists.
  ~StreamRegistries() override {
    stop_agent_streams(*st);
    stop_live_streams(*st);
  }
  std::expected<void, std::string> open_agent(const std::string& agent_id) {
    return open_agent_stream(*st, runtime.executor(), source(), agent_id,
                             std::make_shared<testing::AgentSink>(reports));
  }
  std::size_t agents() { return st->agent_streams.with([](auto& m) { return m.size(); }); }
};

TEST_F(StreamRegistries, OpeningAgainReplacesTheEarlierStream) {
  sign_in();
  auto first = feed(events_path);
  auto second = feed(events_path);
  ASSERT_TRUE(open_agent("helper-1"));
  ASSERT_TRUE(first->wait_opened());
  ASSERT_TRUE(open_agent("helper-1"));
  // Opening the same id again hangs up the earlier connection, so the two streams don't both
  // report and the registry still counts one.
  EXPECT_TRUE(first->wait_hung_up());
  ASSERT_TRUE(second->wait_opened());
  EXPECT_EQ(agents(), 1u);
  remove_stream(st->agent_streams, "helper-1");
  EXPECT_TRUE(second->wait_hung_up());
  EXPECT_EQ(agents(), 0u);
  remove_stream(st->agent_streams, "helper-1");  // a key that is not there: nothing happens
}

TEST_F(StreamRegistries, OpeningChecksTheIds) {
  for (const auto& bad : std::vector<std::string>{"a/b", "", "..", std::string(81, 'a')})
    EXPECT_EQ(open_agent(bad), std::unexpected(std::string("no such assistant"))) << bad;
  // The id must be "brw_" and exactly twelve lower-case hex digits: these have capitals, eleven
  // digits, thirteen digits and another prefix.
  for (const std::string& bad : std::vector<std::string>{"brw_0123456789AB", "brw_0123456789a", "brw_0123456789abc", "tab_0123456789ab"}) {
    EXPECT_EQ(open_live_stream(*st, runtime.executor(), source(), "helper-1", bad,
                               std::make_shared<testing::LiveSink>(reports)),
              std::unexpected(std::string("no such browser")))
        << bad;
  }
  // A bad assistant id gets the browser message here, not the "no such assistant" of the agent
  // stream.
  EXPECT_EQ(open_live_stream(*st, runtime.executor(), source(), "a b", "brw_0123456789ab",
                             std::make_shared<testing::LiveSink>(reports)),
            std::unexpected(std::string("no such browser")));
  // Refused ids must leave no entry behind in either registry.
  EXPECT_EQ(agents(), 0u);
  EXPECT_TRUE(st->live_streams.with([](auto& m) { return m.empty(); }));
}

}  // namespace
}  // namespace vorn
