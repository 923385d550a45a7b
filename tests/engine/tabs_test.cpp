#include "engine/tabs.hpp"

#include "engine/attach.hpp"
#include "engine/cdp_events.hpp"
#include "engine/support/doubles.hpp"

#include <random>

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;

TEST(TabTable, SummaryWithholdsAPageThePersonMayBeUsing) {
  TabRecord tab;
  tab.address = "https://shop.test:8443/cart?x=1";
  tab.title = std::string(301, 't');
  TabSummary shown = tab_summary(false, &tab, tab.address, tab.title);
  EXPECT_FALSE(shown.withheld);
  EXPECT_EQ(shown.title.size(), 300u);

  struct Case {
    bool person;
    std::optional<std::string> person_address;
    std::string address;
    std::string summary_address;
    bool withheld;
  };
  const std::vector<Case> cases = {
      {true, std::nullopt, "https://shop.test:8443/cart", "https://shop.test:8443", true},
      {false, "https://shop.test/a#one", "https://shop.test/a#two", "https://shop.test/a#two", false},
      {false, "https://shop.test/a", "https://shop.test/b", "https://shop.test", true},
      {false, "about:blank", "file:///etc/passwd", "", true},
      {false, "about:blank", "http://a.test:80/x", "http://a.test", true},
  };
  for (const auto& c : cases) {
    TabRecord record;
    record.address = c.address;
    record.title = "T";
    record.person_address = c.person_address;
    TabSummary summary = tab_summary(c.person, &record, record.address, record.title);
    EXPECT_EQ(summary.address, c.summary_address) << c.address;
    EXPECT_EQ(summary.withheld, c.withheld) << c.address;
    EXPECT_EQ(summary.title, c.withheld ? "" : "T");
  }
  EXPECT_TRUE(tab_summary(false, nullptr, "https://a.test/x", "x").withheld);
}

TEST(TabTable, BackGoesToThePreviousAddressSpentOrNot) {
  EngineState state;
  state.policy.history = {"A", "B", "C"};
  state.policy.spent = {"B"};  // going back reads it: no second send
  EXPECT_EQ(back_address(state), "B");
  EXPECT_EQ(back_address(state), "A");
  EXPECT_EQ(state.policy.history, (std::deque<std::string>{"A"}));
  EXPECT_EQ(back_address(state), std::nullopt);  // a single entry: nowhere to go back to
}

TEST(TabTable, RateWindowAllowsThirtyInAnyMinute) {
  testing::TestClock clock;
  EngineState state;
  state.now = clock.function();
  for (int i = 0; i < 30; ++i) {
    EXPECT_FALSE(rate_refused(state)) << i;
    clock.advance(1s);
  }
  EXPECT_TRUE(rate_refused(state));  // the 31st within 60 seconds
  clock.advance(30s);                // the first is now more than 60 seconds old
  EXPECT_FALSE(rate_refused(state));
  EXPECT_TRUE(rate_refused(state));
}

TEST(TabTable, LockKeepsTheFirstModeAndSettlesAtOnceWithoutSessions) {
  EngineState state;
  state.guard = std::make_shared<testing::GuardDouble>();
  state.guard->open();
  lock_engine(state, LockMode::typed);
  lock_engine(state, LockMode::approved);
  EXPECT_EQ(state.lock, LockMode::typed);
  EXPECT_EQ(lock_settled(state), LockSettled::frozen);
  unlock_engine(state);
  EXPECT_EQ(lock_settled(state), LockSettled::failed);
}

// A freeze answered after the lock it served ended must neither mark the page frozen nor ask
// again: on a busy machine the first ask times out, and asking again after the unlock stopped the
// page's timers for good.
TEST(TabTable, AFreezeAnsweredAfterItsLockEndedChangesNothing) {
  EngineState state;
  state.guard = std::make_shared<testing::GuardDouble>();
  state.guard->open();
  const std::string page = "S1";
  state.sessions[page] = SessionEntry{"T1", true, 1, TargetKind::page};

  lock_engine(state, LockMode::typed);
  InternalWaiter first{Continuation::freeze, page, state.lock_round};
  unlock_engine(state);
  handle_internal_answer(state, first, std::unexpected(std::string("timed out")));
  EXPECT_FALSE(state.freezing.contains(page)) << "asked to freeze again after the unlock";

  lock_engine(state, LockMode::typed);
  InternalWaiter second{Continuation::freeze, page, state.lock_round};
  handle_internal_answer(state, first, Json::object());  // the old lock's late answer
  EXPECT_FALSE(state.frozen.contains(page));
  handle_internal_answer(state, second, Json::object());
  EXPECT_TRUE(state.frozen.contains(page));
  EXPECT_EQ(lock_settled(state), LockSettled::frozen);
}

// A tab (page session S1, main frame F1) whose page has just asked to navigate it (`disposition`).
void ask_navigation(EngineState& state, testing::TestClock& clock, const char* disposition) {
  const std::string session = "S1";
  state.now = clock.function();
  state.sessions[session] = SessionEntry{"T1", true, 1, TargetKind::page};
  state.tabs.push_back(TabRecord{.id = 1, .session_id = session, .main_frame_id = "F1"});
  handle_cdp_event(state, &session, "Page.frameRequestedNavigation",
                   {{"frameId", "F1"}, {"url", "http://b.test/"}, {"disposition", disposition}});
}

// A page's ask to navigate its tab comes from the renderer at once; the browser's start of that
// navigation may come seconds later on a busy machine. Until it starts (or plainly will not), the
// tab is not settled, so an act's answer never shows the page the link is leaving.
TEST(TabTable, ANavigationThePageAskedForKeepsTheTabBusyUntilItStarts) {
  struct Event {
    const char* method;
    Json params;
  };
  struct Case {
    const char* name;
    const char* disposition;
    std::vector<Event> after_ask;  // what the tab tells a second after the ask
    bool busy_a_second_later;
  };
  const std::vector<Case> cases = {
      {"nothing yet", "currentTab", {}, true},
      {"the load started", "currentTab", {{"Page.frameStartedLoading", {{"frameId", "F1"}}}}, true},
      {"the load started and stopped",
       "currentTab",
       {{"Page.frameStartedLoading", {{"frameId", "F1"}}}, {"Page.frameStoppedLoading", {{"frameId", "F1"}}}},
       false},
      {"a move within the document",
       "currentTab",
       {{"Page.navigatedWithinDocument", {{"frameId", "F1"}, {"url", "http://a.test/#x"}}}},
       false},
      {"a subframe's load", "currentTab", {{"Page.frameStartedLoading", {{"frameId", "F2"}}}}, true},
      {"an ask for a new tab", "newTab", {}, false},
  };
  const std::string session = "S1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestClock clock;
    EngineState state;
    ask_navigation(state, clock, c.disposition);
    clock.advance(1s);
    for (const auto& event : c.after_ask) handle_cdp_event(state, &session, event.method, event.params);
    clock.advance(1s);
    EXPECT_EQ(tab_settled(state, 1) == TabSettled::busy, c.busy_a_second_later);
    // An ask the browser dropped tells nothing more: the tab is taken as staying after a while.
    if (c.after_ask.empty()) {
      clock.advance(5s);
      EXPECT_EQ(tab_settled(state, 1), TabSettled::settled);
    }
  }
}

// An open's wait for its page also waits for a navigation that page asked for before the wait
// ended: taken as over, the page's own navigation was refused when it started, and the page it
// left was read as the answer for ever after.
TEST(TabTable, AWaitForAShownPageWaitsForTheNavigationItAskedFor) {
  testing::TestClock clock;
  EngineState state;
  ask_navigation(state, clock, "currentTab");
  TabRecord& tab = state.tabs.front();
  tab.documents_shown = 1;
  tab.shown_loaded_at = state.now();
  clock.advance(1s);
  EXPECT_EQ(navigation_settled(state, 1, 0), TabSettled::busy);
  const std::string session = "S1";
  handle_cdp_event(state, &session, "Page.frameStartedLoading", {{"frameId", "F1"}});
  clock.advance(1s);
  EXPECT_EQ(navigation_settled(state, 1, 0), TabSettled::busy);
  handle_cdp_event(state, &session, "Page.frameStoppedLoading", {{"frameId", "F1"}});
  clock.advance(1s);
  EXPECT_EQ(navigation_settled(state, 1, 0), TabSettled::settled);
}

// Whatever else the tab tells meanwhile (its frames' loads, its own requests, other asks, its
// load event), a navigation asked for and not started keeps the tab busy: sequences nobody listed.
TEST(TabTable, NoOtherEventEndsTheWaitForAnAskedNavigation) {
  struct Event {
    const char* method;
    Json params;
  };
  const std::vector<Event> others = {
      {"Page.frameStartedLoading", {{"frameId", "F2"}}},
      {"Page.frameStoppedLoading", {{"frameId", "F2"}}},
      {"Page.frameRequestedNavigation", {{"frameId", "F2"}, {"disposition", "currentTab"}}},
      {"Page.frameRequestedNavigation", {{"frameId", "F1"}, {"disposition", "newTab"}}},
      {"Page.frameRequestedNavigation", {{"frameId", "F1"}, {"disposition", "download"}}},
      {"Page.loadEventFired", Json::object()},
      {"Page.navigatedWithinDocument", {{"frameId", "F2"}, {"url", "http://a.test/frame#x"}}},
      {"Network.requestWillBeSent",
       {{"requestId", "R9"}, {"loaderId", "L1"}, {"type", "Image"}, {"frameId", "F1"}, {"request", {{"url", "http://a.test/i"}}}}},
      {"Page.domContentEventFired", Json::object()},
  };
  const std::string session = "S1";
  std::mt19937 random(20261218);
  for (int sequence = 0; sequence < 300; ++sequence) {
    testing::TestClock clock;
    EngineState state;
    ask_navigation(state, clock, "currentTab");
    std::string told;
    for (auto waited = 0ms; waited < 4800ms;) {
      const auto step = std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 700)(random));
      if (waited + step >= 4900ms) break;
      clock.advance(step);
      waited += step;
      ASSERT_EQ(tab_settled(state, 1), TabSettled::busy) << "at " << waited.count() << " ms, after " << told;
      const Event& event = others[std::uniform_int_distribution<std::size_t>(0, others.size() - 1)(random)];
      handle_cdp_event(state, &session, event.method, event.params);
      told += std::string(event.method) + " at " + std::to_string(waited.count()) + " ms; ";
      ASSERT_EQ(tab_settled(state, 1), TabSettled::busy) << "after " << told;
    }
  }
}

TEST(TabTable, LoadProblemsAndFailureTexts) {
  EXPECT_EQ(load_problem_for("about:blank", false, std::nullopt), LoadProblem{});
  EXPECT_EQ(load_problem_for("https://a.test/", false, std::nullopt), LoadProblem{});
  EXPECT_EQ(load_problem_for("file:///tmp/x", false, std::nullopt).kind, LoadProblem::Kind::not_web);
  EXPECT_EQ(load_problem_for("chrome-error://chromewebdata/", false, std::nullopt),
            (LoadProblem{LoadProblem::Kind::error, "net::ERR_FAILED"}));
  EXPECT_EQ(load_problem_for("chrome-error://chromewebdata/", false, "net::ERR_NAME_NOT_RESOLVED"),
            (LoadProblem{LoadProblem::Kind::error, "net::ERR_NAME_NOT_RESOLVED"}));
  EXPECT_EQ(load_problem_for("https://a.test/", true, std::nullopt).kind, LoadProblem::Kind::error);

  EXPECT_EQ(net_error_text("net::ERR_NAME_NOT_RESOLVED"), "net::ERR_NAME_NOT_RESOLVED");
  EXPECT_EQ(net_error_text("net::ERR_NAME NOT"), "net::ERR_FAILED");
  EXPECT_EQ(net_error_text("net::ERR_" + std::string(72, 'A')), "net::ERR_FAILED");  // 81 bytes
  EXPECT_EQ(net_error_text("net::ERR_" + std::string(71, 'A')), "net::ERR_" + std::string(71, 'A'));
  EXPECT_EQ(net_error_text("crashed"), "net::ERR_FAILED");
}

}  // namespace
}  // namespace vorn::engine
