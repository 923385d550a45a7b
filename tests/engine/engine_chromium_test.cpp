// The engine against a real headless Chromium and the fixture site.
#include "engine/attach.hpp"
#include "engine/support/engine_rig.hpp"
#include "engine/tabs.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineRig;

// Drives a real headless browser through the rig and checks the outcome in the engine state, the
// guard's record and the request counts of the fixture site. A test usually takes a tab id,
// navigates, then reads the state through with_state or wait_until and runs scripts in a session.
// Browser events reach the state in their own time, so most checks on them wait or poll first.
// Tests using the fixture class get a fresh rig each, while those that end the engine build their
// own and fetch whatever needs a live engine beforehand.
class EngineChromium : public ::testing::Test {
 protected:
  EngineRig rig;

  std::size_t tab_count() {
    return rig.with_state([](EngineState& state) { return state.tabs.size(); });
  }
  // Waits until the fixture site has seen more of a path than `than`.
  bool site_count_above(const std::string& path, std::size_t than, std::chrono::milliseconds limit = 10s) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // Strictly more: with `than` at 2, the third request is the one that ends the wait.
      if (rig.site().count(path) > than) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST_F(EngineChromium, HandshakeAnswersWithTheBrowserVersion) {
  EXPECT_NE(rig.version().value("product", "").find("Chrome/"), std::string::npos);
  auto calls = rig.guard().calls();
  // Stops here when nothing was recorded, because front() on an empty list is undefined.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "open");  // once both start-up calls answered
  EXPECT_GE(rig.guard().rules_ready_count(), 1);
}

TEST(EngineChromiumEnd, KillingChromiumEndsTheEngineWithChromeGone) {
  EngineRig rig;
  auto handle = rig.handle();
  rig.kill_chrome();
  // Waiting for the end itself makes the checks below see the final reason and not a state on the
  // way to it.
  rig.run(handle.finished());
  EXPECT_EQ(handle.end_reason(), "chrome_gone");
  EXPECT_EQ(rig.guard().mode(), 0);
  // Requests after the end are answered "gone".
  auto late = rig.run(handle.call(std::nullopt, "Browser.getVersion", Json::object(), 1s));
  // The error may be read only when there is no value, so a call that did answer stops the test
  // and prints what it got.
  ASSERT_FALSE(late) << late->dump();
  EXPECT_EQ(late.error(), "gone");
}

// Every way the tests read the engine state stops the test with the end reason once the engine
// has ended: none hands back an empty result for a test to read through.
TEST(EngineChromiumEnd, EveryReadingOfTheRigFailsWithTheEndReason) {
  EngineRig rig;
  // Read while the engine lives, since current_tab() is itself one of the readings that must throw
  // later.
  std::uint32_t tab = rig.current_tab();
  ASSERT_NE(tab, 0u);
  rig.kill_chrome();
  rig.run(rig.handle().finished());
  // Each reading is paired with a label for the failure messages. The wait's condition is true at
  // once, so a time limit cannot be what makes it fail.
  const std::vector<std::pair<std::string, std::function<void()>>> readings = {
      {"a job with a result", [&] { rig.with_state([](EngineState& state) { return state.tabs.size(); }); }},
      {"a job without one", [&] { rig.with_state([](EngineState& state) { state.rate_window.clear(); }); }},
      {"a wait", [&] { rig.wait_until([](EngineState&) { return true; }); }},
      {"the current tab", [&] { rig.current_tab(); }},
      {"a tab's session", [&] { rig.session_of(tab); }},
      {"the current tab's record", [&] { rig.current_session(); }},
  };
  for (const auto& [name, read] : readings) {
    try {
      read();
      // Reached only when the reading returned normally. The failure is not fatal, so the
      // remaining readings are still tried.
      ADD_FAILURE() << name << " answered from an ended engine";
    } catch (const testing::EngineEnded& ended) {
      EXPECT_EQ(ended.reason(), "chrome_gone") << name;
      EXPECT_NE(std::string(ended.what()).find("chrome_gone"), std::string::npos) << name << ": " << ended.what();
    }
  }
}

TEST(EngineChromiumEnd, DroppingEveryHandleEndsTheEngineStopped) {
  EngineRig rig;
  // The slot is taken before the handle is dropped, because it has to be readable afterwards. It
  // stays empty until the engine has ended, which is why it is polled.
  auto reason = rig.handle().end_reason_slot();
  rig.drop_handle();
  testing::eventually([&] { return reason->copy().has_value(); });
  EXPECT_EQ(reason->copy(), "stopped");
}

TEST_F(EngineChromium, APageOpeningManyWindowsKeepsEightTabs) {
  std::uint32_t first = rig.current_tab();
  ASSERT_TRUE(rig.navigate(first, rig.site().url("a", "/popups?n=10")));  // the rig lets pages open windows
  std::uint64_t popups = 0;
  testing::eventually([&] {
    // Each collecting yields the popups counted since the one before, so the polls are added up: 4
    // and then 6 make 10.
    popups += collect_notes(rig.handle().notes())["popups"].get<std::uint64_t>();
    return popups >= 10;
  });
  EXPECT_EQ(popups, 10u);  // seven became tabs, three were closed
  EXPECT_EQ(tab_count(), tab_limit);
  // Ids and current tab are copied out in one job, so both describe the same moment.
  auto ids = rig.with_state([](EngineState& state) {
    std::vector<std::uint32_t> ids;
    for (const auto& tab : state.tabs) ids.push_back(tab.id);
    return std::pair{ids, state.current_tab.value_or(0)};
  });
  // There is no gap in the ids: the first page has 1, the seven kept windows 2 to 8, and no closed
  // window used up a number in between.
  EXPECT_EQ(ids.first, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ids.second, 8u);  // the newest page is the current tab
}

TEST_F(EngineChromium, AFrameFromAnotherSiteSharesItsPageTabAndGetsTheScripts) {
  std::uint32_t tab = rig.current_tab();
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/framed?site=b")));
  // Filled in by the wait below, whose condition holds as soon as a frame session has been found.
  std::string frame_session;
  ASSERT_TRUE(rig.wait_until([&](EngineState& state) {
    for (const auto& [session_id, entry] : state.sessions)
      if (entry.kind == TargetKind::iframe) {
        // EXPECT and not ASSERT, because a fatal assertion returns void and would not compile in a
        // lambda that returns bool.
        EXPECT_TRUE(entry.in_tab);
        EXPECT_EQ(entry.tab_id, tab);
        frame_session = session_id;
      }
    return !frame_session.empty();
  }));
  EXPECT_EQ(tab_count(), 1u);
  // The frame can attach while the page is still loading, so the scripts below wait for the load
  // to finish. A tab that is not found counts as not ready.
  ASSERT_TRUE(rig.wait_until([&](EngineState& state) {
    auto* record = state.find_tab(tab);
    return record && !record->loading;
  }));
  for (const auto& session : {rig.session_of(tab), frame_session}) {
    // typeof gives "undefined" for a missing name where a plain use would throw, so one string can
    // report all three.
    auto kinds = rig.evaluate(session, "[typeof WebSocket, typeof RTCPeerConnection, typeof WebTransport].join()");
    ASSERT_TRUE(kinds) << kinds.error();
    EXPECT_EQ(*kinds, "undefined,undefined,undefined");
    // Being the head's first element puts the referrer rule ahead of anything the page's own head
    // contains.
    auto referrer = rig.evaluate(session, "document.head.firstElementChild.outerHTML");
    ASSERT_TRUE(referrer) << referrer.error();
    EXPECT_EQ(*referrer, "<meta name=\"referrer\" content=\"same-origin\">");
  }
  // Shows that the session checked above really belongs to the frame from site b and not to the
  // page around it.
  auto inner = rig.evaluate(frame_session, "location.href");
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(*inner, rig.site().url("b", "/inner"));
}

TEST_F(EngineChromium, ADialogIsDismissed) {
  std::uint32_t tab = rig.current_tab();
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/dialog")));
  auto answer = rig.evaluate(rig.session_of(tab), "window.answer");
  ASSERT_TRUE(answer) << answer.error();
  // A dismissed confirm() returns false, while an accepted one would return true.
  EXPECT_EQ(*answer, false);
}

TEST_F(EngineChromium, ADownloadIsRefusedAndNamed) {
  std::uint32_t tab = rig.current_tab();
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/")));
  // Sent as a raw call with its result ignored: a navigation that turns into a download never
  // shows a new page to wait for.
  rig.tab_call(tab, "Page.navigate", Json{{"url", rig.site().url("a", "/attachment")}});
  Json downloads = Json::array();
  // At most 500 rounds of 20 ms, so about ten seconds before the comparison below fails on an
  // empty list.
  for (int i = 0; i < 500 && downloads.empty(); ++i) {
    downloads = rig.handle().notes().with([](NotesRecord& notes) {
      Json names = Json::array();
      // A refused download without a name becomes a JSON null, so it still shows up in the
      // comparison.
      for (const auto& name : notes.downloads_refused) names.push_back(name ? Json(*name) : Json());
      return names;
    });
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(downloads, Json::array({"report.txt"}));
}

TEST_F(EngineChromium, ClosingTabsSendsTabClosedNotices) {
  std::uint32_t first = rig.current_tab();
  ASSERT_TRUE(rig.call(std::nullopt, "Target.createTarget", Json{{"url", "about:blank"}}));
  // The new tab enters the table through a browser event, which may come after the call has
  // answered.
  ASSERT_TRUE(rig.wait_until([](EngineState& state) { return state.tabs.size() == 2; }));
  // Target.closeTarget wants the browser's target ids, not the engine's tab numbers, so both tabs'
  // ids are saved before either closes.
  auto targets = rig.with_state([](EngineState& state) {
    std::vector<std::string> ids;
    for (const auto& tab : state.tabs) ids.push_back(tab.target_id);
    return std::pair{ids, state.current_tab.value_or(0)};
  });
  ASSERT_EQ(targets.second, first + 1);
  ASSERT_EQ(targets.first.size(), 2u);

  // Index 1 is the newer and current tab. Closing it leaves one tab, and the first becomes current
  // again.
  ASSERT_TRUE(rig.call(std::nullopt, "Target.closeTarget", Json{{"targetId", targets.first[1]}}));
  auto notice = rig.next_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, (Json{{"event", "tab_closed"}, {"tab", first + 1}, {"left", 1}, {"lost", 0}}));
  EXPECT_EQ(rig.with_state([](EngineState& state) { return state.current_tab; }), first);

  // Closing the last tab gives left 0 and lost 1, where the earlier notice had 1 and 0, and also
  // sets emptied_since.
  ASSERT_TRUE(rig.call(std::nullopt, "Target.closeTarget", Json{{"targetId", targets.first[0]}}));
  notice = rig.next_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, (Json{{"event", "tab_closed"}, {"tab", first}, {"left", 0}, {"lost", 1}}));
  EXPECT_TRUE(rig.handle().shared().copy().emptied_since);
}

TEST_F(EngineChromium, LockingFreezesPageAndWorkerTimersUntilUnlocked) {
  std::uint32_t tab = rig.current_tab();
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/ticking")));
  const std::vector<std::string> ticks = {"/tick-page", "/tick-worker", "/tick-shared"};
  // Three requests from each timer prove that it was running before the lock, otherwise stillness
  // later would mean nothing.
  for (const auto& tick : ticks) ASSERT_TRUE(site_count_above(tick, 2)) << tick;
  // The shared worker, like the page, has no way to open a socket.
  auto kinds = rig.tab_call(tab, "Runtime.evaluate",
                            Json{{"expression", "window.sharedKinds"}, {"awaitPromise", true}, {"returnByValue", true}});
  ASSERT_TRUE(kinds) << kinds.error();
  EXPECT_EQ(kinds->at("result").value("value", Json()), "undefined,undefined,undefined");

  rig.with_state([](EngineState& state) { lock_engine(state, LockMode::typed); });
  // lock_engine only begins the freeze. The targets are paused once lock_settled reports frozen,
  // so the counts are not compared earlier.
  ASSERT_TRUE(rig.wait_until([](EngineState& state) { return lock_settled(state) == LockSettled::frozen; }));
  EXPECT_EQ(rig.guard().mode(), 2);
  // Frozen, no count moves for a whole second (ten ticks of each timer, had they run). Requests
  // already on their way may still arrive, late on a busy machine, so a few seconds may pass first.
  const auto counts = [&] {
    std::vector<std::size_t> now;
    // Kept in the order of `ticks`, so two readings can be compared as whole vectors and indexed
    // alike.
    for (const auto& tick : ticks) now.push_back(rig.site().count(tick));
    return now;
  };
  std::vector<std::size_t> counted = counts();
  bool still = false;
  // One quiet second is enough. A late request only moves the baseline: 40, 41, 41 fails the first
  // comparison and passes the second.
  for (int second = 0; second < 30 && !still; ++second) {
    std::this_thread::sleep_for(1s);
    const auto now = counts();
    still = now == counted;
    // Also leaves the latest counts for the check after unlocking, which then needs three new
    // requests from each timer.
    counted = now;
  }
  EXPECT_TRUE(still) << "the timers kept running while locked";

  rig.with_state([](EngineState& state) { unlock_engine(state); });
  // A loaded machine may take a while to thaw every target; the limit only guards against a hang.
  for (std::size_t i = 0; i < ticks.size(); ++i)
    EXPECT_TRUE(site_count_above(ticks[i], counted[i] + 2, 90s)) << ticks[i];
}

// A worker paused in the middle of a promise reaction (the handler of a request the lock refused)
// must thaw as one paused between timer ticks does.
TEST_F(EngineChromium, WorkersPausedInsideAPromiseReactionThawAtUnlock) {
  std::uint32_t tab = rig.current_tab();
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/chaining")));
  const std::vector<std::string> chains = {"/chain-worker", "/chain-shared"};
  for (int round = 0; round < 3; ++round) {
    // Counts from the present value, so three fresh requests are needed each time. From the second
    // round on, this is what proves that the previous unlock thawed the workers.
    for (const auto& chain : chains) ASSERT_TRUE(site_count_above(chain, rig.site().count(chain) + 2, 60s)) << chain;
    rig.with_state([](EngineState& state) { lock_engine(state, LockMode::typed); });
    // Unlocking before the freeze has settled could skip the pause that the round is meant to
    // produce.
    ASSERT_TRUE(rig.wait_until([](EngineState& state) { return lock_settled(state) == LockSettled::frozen; }));
    rig.with_state([](EngineState& state) { unlock_engine(state); });
  }
  // No further round follows the last unlock, so its thaw is checked here.
  for (const auto& chain : chains) EXPECT_TRUE(site_count_above(chain, rig.site().count(chain) + 2, 60s)) << chain;
}

TEST_F(EngineChromium, ACrashedPageKeepsItsTabWithTheCrashedLoadProblem) {
  std::uint32_t tab = rig.current_tab();
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/")));
  // The result is ignored and the limit kept short, because a crashed page may never answer the
  // call.
  rig.run(rig.handle().tab_call(tab, "Page.crash", Json::object(), 500ms));
  EXPECT_TRUE(rig.wait_until([&](EngineState& state) {
    auto* record = state.find_tab(tab);
    return record && record->problem == LoadProblem{LoadProblem::Kind::error, "crashed"};
  }));
  // Chrome still shows the tab; loading it again brings it back under the engine.
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/second")));
  // A default LoadProblem means no problem, so this waits until the new load has replaced the
  // crash.
  EXPECT_TRUE(rig.wait_until([&](EngineState& state) {
    auto* record = state.find_tab(tab);
    return record && record->problem == LoadProblem{};
  }));
}

}  // namespace
}  // namespace vorn::engine
