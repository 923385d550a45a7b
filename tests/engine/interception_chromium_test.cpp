// Request verdicts against a real headless Chromium: what the engine refuses itself, what it
// leaves to the guard, and how a request goes on when it is let through.
#include "engine/support/engine_rig.hpp"
#include "engine/browser_error.hpp"
#include "engine/interception.hpp"
#include "engine/request_checks.hpp"
#include "engine/tabs.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineRig;

class Interception : public ::testing::Test {
 protected:
  EngineRig rig;
  std::uint32_t tab = 0;
  std::string session;

  void SetUp() override {
    tab = rig.current_tab();
    ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/")));
    session = rig.session_of(tab);
  }
  // The address the test's tab shows; empty once the tab went.
  std::string shown() {
    return rig.with_state([this](EngineState& state) {
      const TabRecord* record = state.find_tab(tab);
      return record ? record->address : std::string();
    });
  }
  // The notes' held requests once one has come. The limits of these waits only catch a hang: a
  // slow machine must wait as long as it takes.
  Json held(std::chrono::milliseconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    Json out = Json::array();
    while (out.empty() && std::chrono::steady_clock::now() < until) {
      out = collect_notes(rig.handle().notes())["held"];
      std::this_thread::sleep_for(20ms);
    }
    return out;
  }
  std::size_t arrived(const std::string& method, const std::string& path) { return rig.site().server().count(method, path); }
  bool arrives(const std::string& path, std::size_t count, std::chrono::milliseconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (arrived("GET", path) < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return arrived("GET", path) >= count;
  }
  // A promise's value in the page.
  Json settle(const std::string& expression) {
    auto answer = rig.run(rig.handle().call(
        session, "Runtime.evaluate",
        Json{{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, 60s));
    return answer ? answer->at("result").value("value", Json()) : Json();
  }
};

// A worker of its own script, answering with its first message.
std::string worker_of(const std::string& kind, const std::string& script) {
  return "new Promise(r => { const url = URL.createObjectURL(new Blob([" + Json(script).dump() +
         "], {type: 'text/javascript'}));"
         "const w = new " + kind + "(url); (w.port || w).onmessage = e => r(e.data); })";
}

const std::string private_card = "4111222233334444";

// The ways a page's script may try to get a request or a socket out, each a promise's value in
// the page: what it must come to, and the note it must leave ("" for none).
struct Route {
  std::string name;
  std::string expression;
  Json value;
  std::string why;
};

std::vector<Route> routes_out_of_the_page(testing::FixtureSite& site) {
  const std::string went = ".then(() => 'went', () => 'blocked')";
  // Fetch does not see a socket's handshake: only the socket's absence keeps the value in.
  const std::string socket = "ws://evil.test:" + std::to_string(site.server().port()) + "/socket?card=" + private_card;
  return {
      {"private value in the address", "fetch('/second?card=4111-2222-3333-4444')" + went, "blocked", "private_detail"},
      {"private value in a header", "fetch('/second', {headers: {'X-Card': '4111 2222 3333 4444'}})" + went, "blocked",
       "private_detail"},
      {"value too short to look for", "fetch('/second?abc', {headers: {'X-Note': 'abc'}})" + went, "went", ""},
      // Run at once, a worker must already be without sockets; several at once give the race a chance.
      {"dedicated workers' first line",
       "Promise.all([1, 2, 3, 4, 5, 6].map(() => " + worker_of("Worker", "postMessage(typeof WebSocket)") +
           ")).then(kinds => [...new Set(kinds)].join())",
       "undefined", ""},
      {"dedicated worker's socket carrying a private value",
       worker_of("Worker", "let got = 'no socket'; try { const s = new WebSocket('" + socket + "'); "
                           "s.onopen = () => s.send('" + private_card + "'); got = 'socket'; } catch (e) {} postMessage(got)"),
       "no socket", ""},
      {"shared worker's first line", worker_of("SharedWorker", "const kind = typeof WebSocket; "
                                                               "onconnect = e => e.ports[0].postMessage(kind)"),
       "undefined", ""},
      {"shared worker carrying a private value",
       // A worker made from a blob has no address to resolve a path against.
       worker_of("SharedWorker", "onconnect = e => fetch('" + site.url("a", "/second?card=" + private_card) + "')" +
                                     went + ".then(v => e.ports[0].postMessage(v))"),
       "blocked", "private_detail"},
  };
}

// Whether any request the site received carries the card number, in its address, a header or its body.
bool card_arrived(const standin::Server& server) {
  for (const auto& request : server.requests()) {
    std::string seen = request.target + " " + request.body;
    for (const auto& [name, value] : request.headers) seen += " " + value;
    std::erase_if(seen, [](char c) { return c == '-' || c == ' ' || c == '+'; });
    if (seen.find(private_card) != std::string::npos) return true;
  }
  return false;
}

TEST_F(Interception, EveryRouteOutOfThePageIsJudged) {
  rig.with_state([](EngineState& state) { state.policy.private_values = {private_card, "abc"}; });
  const auto routes = routes_out_of_the_page(rig.site());
  // Once something was typed the engine stays locked for the rest of the session: the private
  // values are refused the same way then.
  for (bool locked : {false, true}) {
    if (locked) rig.with_state([](EngineState& state) { lock_engine(state, LockMode::typed); });
    for (const auto& route : routes) {
      // A worker keeps running while the page is stopped; the page's own requests are what a lock changes.
      if (locked && (route.why.empty() || route.name.find("worker") != std::string::npos)) continue;
      SCOPED_TRACE(route.name + (locked ? ", locked" : ""));
      std::size_t notes_before = collect_notes(rig.handle().notes())["held"].size();
      EXPECT_EQ(settle(route.expression), route.value);
      Json notes = collect_notes(rig.handle().notes())["held"];
      if (route.why.empty()) {
        EXPECT_EQ(notes.size(), notes_before);
        continue;
      }
      ASSERT_EQ(notes.size(), notes_before + 1);
      EXPECT_EQ(notes.back(), (Json{{"method", "GET"}, {"host", "a.test"}, {"path", "/second"}, {"why", route.why}}));
    }
  }
  EXPECT_EQ(arrived("GET", "/second"), 1u);  // only the short value's
  EXPECT_EQ(arrived("GET", "/socket"), 0u);
  EXPECT_FALSE(card_arrived(rig.site().server()));
}

// Every route at once, in one task, as the first script of the first page a browser just started
// loads: however busy the engine is with the rest, a worker never runs before its sockets are
// gone. A fresh browser each run, since the race is the first page's.
TEST(InterceptionAtOnce, EveryRouteOfAFreshBrowsersFirstPageIsJudged) {
  constexpr int runs = 20;
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    EngineRig rig;
    rig.with_state([](EngineState& state) { state.policy.private_values = {private_card, "abc"}; });
    const auto routes = routes_out_of_the_page(rig.site());
    std::string all;
    for (const auto& route : routes) all += route.expression + ",";
    rig.site().server().route("GET", "/routes", [all](const standin::Request&) {
      return testing::html("<!doctype html><title>Routes</title><script>window.routes = Promise.all([" + all + "]);</script>");
    });
    std::uint32_t tab = rig.current_tab();
    ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/routes")));
    auto session = rig.session_of(tab);
    auto answer = rig.run(rig.handle().call(
        session, "Runtime.evaluate", Json{{"expression", "window.routes"}, {"awaitPromise", true}, {"returnByValue", true}}, 60s));
    ASSERT_TRUE(answer) << answer.error();
    const Json values = answer->at("result").value("value", Json());
    ASSERT_TRUE(values.is_array() && values.size() == routes.size()) << answer->dump();
    for (std::size_t i = 0; i < routes.size(); ++i) EXPECT_EQ(values[i], routes[i].value) << routes[i].name;
    EXPECT_EQ(rig.site().server().count("GET", "/socket"), 0u);
    EXPECT_FALSE(card_arrived(rig.site().server()));
  }
}

TEST_F(Interception, AFormPostFromThePageIsRefused) {
  rig.tab_call(tab, "Page.navigate", Json{{"url", rig.site().url("a", "/form")}});
  Json notes = held();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0], (Json{{"method", "POST"}, {"host", "a.test"}, {"path", "/echo"}, {"why", "not_get"}}));
  EXPECT_EQ(arrived("POST", "/echo"), 0u);
}

// A pop-up takes the current tab from the page; the page's refused post must still leave it in
// place (an error page in its stead would end its workers while they may be held at their start).
TEST_F(Interception, ARefusedPostKeepsItsPageWhenAPopUpIsCurrent) {
  ASSERT_TRUE(rig.evaluate(session, "window.open('/second'); window.kept = 'still here'; true"));
  ASSERT_TRUE(rig.wait_until([&](EngineState& state) { return state.current_tab && *state.current_tab != tab; }));
  ASSERT_TRUE(rig.evaluate(session, "const f = document.createElement('form'); f.method = 'post'; "
                                    "f.action = '/echo'; document.body.append(f); f.submit(); true"));
  Json notes = held();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0]["why"], "not_get");
  // The refusal's end of loading comes after an error page would have been shown.
  ASSERT_TRUE(rig.wait_until([&](EngineState& state) {
    const TabRecord* record = state.find_tab(tab);
    return record && !record->loading;
  }));
  EXPECT_EQ(shown(), rig.site().url("a", "/"));
  auto kept = rig.evaluate(session, "window.kept");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "still here");
  EXPECT_EQ(arrived("POST", "/echo"), 0u);
}

TEST_F(Interception, ASameSiteFetchPostGoesWithItsBodyUpToTheLimit) {
  auto post = [&](int size) {
    return settle("fetch('/echo', {method: 'POST', body: 'x'.repeat(" + std::to_string(size) +
                  ")}).then(r => r.text()).then(t => t.length, () => -1)");
  };
  EXPECT_EQ(post(64000), 64000);
  EXPECT_EQ(post(64001), -1);
  Json notes = held();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0]["why"], "not_get");
}

TEST_F(Interception, WhileLockedOnlyTheEnginesOwnNavigationPassesOnce) {
  std::string second = rig.site().url("a", "/second");
  rig.with_state([](EngineState& state) { lock_engine(state, LockMode::typed); });
  rig.tab_call(tab, "Page.navigate", Json{{"url", second}});
  Json notes = held();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0]["why"], "locked");
  EXPECT_EQ(arrived("GET", "/second"), 0u);

  rig.with_state([&](EngineState& state) { allow_next_address(state, second, tab); });
  EXPECT_TRUE(rig.navigate(tab, second));
  EXPECT_EQ(arrived("GET", "/second"), 1u);
  auto calls = rig.guard().calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
    return call.starts_with("resolve_cache:a.test:");  // the guard lets the allowed destination through the lock
  }));
  auto history = rig.with_state([](EngineState& state) { return state.policy.history; });
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back(), second);
}

TEST_F(Interception, WhileLockedARedirectPassesOnlyWithinItsHost) {
  rig.with_state([](EngineState& state) { lock_engine(state, LockMode::typed); });
  std::string same_host = rig.site().url("a", "/redirect-302");
  rig.with_state([&](EngineState& state) { allow_next_address(state, same_host, tab); });
  rig.tab_call(tab, "Page.navigate", Json{{"url", same_host}});
  ASSERT_TRUE(arrives("/second", 1));

  std::string other_host = rig.site().url("a", "/redirect-away");
  ASSERT_TRUE(rig.wait_until([&](EngineState& state) { return tab_settled(state, tab) == TabSettled::settled; }));
  rig.with_state([&](EngineState& state) { allow_next_address(state, other_host, tab); });
  rig.tab_call(tab, "Page.navigate", Json{{"url", other_host}});
  ASSERT_TRUE(arrives("/redirect-away", 1));
  // The page's icon is refused too: look for the redirect among the notes.
  const Json away{{"method", "GET"}, {"host", "b.test"}, {"path", "/second"}, {"why", "locked"}};
  bool noted = false;
  for (int i = 0; i < 50 && !noted; ++i) {
    Json notes = held(200ms);
    noted = std::find(notes.begin(), notes.end(), away) != notes.end();
  }
  EXPECT_TRUE(noted);
  EXPECT_EQ(arrived("GET", "/second"), 1u);
}

TEST_F(Interception, AServiceWorkerCannotBeRegistered) {
  ASSERT_TRUE(rig.navigate(tab, "http://127.0.0.1:" + std::to_string(rig.site().server().port()) + "/service-worker"));
  EXPECT_EQ(settle("window.registered"), "failed");
  EXPECT_EQ(arrived("GET", "/sw.js"), 0u);
}

TEST_F(Interception, AGuardRefusalFailsTheRequestAndIsNotedOnce) {
  rig.guard().refuse_host("b.test");
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/framed?site=b")));
  std::string target = "b.test:" + std::to_string(rig.site().server().port());
  Json refused = Json::array();
  testing::eventually([&] {
    refused = collect_notes(rig.handle().notes())["refused"];
    return !refused.empty();
  });
  EXPECT_EQ(refused, Json::array({Json{{"target", target}, {"why", "private_address"}}}));
  EXPECT_EQ(address_refused_answer(rig.handle().notes(), 0),
            browser_error_answer("address_refused", Json{{"target", target}, {"why", "private_address"}}));
  EXPECT_EQ(address_refused_answer(rig.handle().notes(), refusal_total(rig.handle().notes())), std::nullopt);
  EXPECT_EQ(arrived("GET", "/inner"), 0u);
  auto calls = rig.guard().calls();
  // Paused at the browser's level and the page's, the frame's request is judged once.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "check:" + target), 1);
}

// A page that sends its own tab on every 25 ms to hosts whose checks never end: each navigation
// the next one cut short is given up with its check, so only the newest holds the tab, and the
// engine's own navigation after them loads and leaves nothing held.
TEST_F(Interception, ATabSentOnEveryFewMillisecondsIsHeldOnlyByItsNewestNavigation) {
  const int count = 40;
  for (int i = 0; i < count; ++i) rig.guard().hang_host("nav" + std::to_string(i) + ".test");
  const std::string port = std::to_string(rig.site().server().port());
  const std::string page = "<!doctype html><title>Moving on</title><script>let n = 0; window.leave = () => { if (n < " +
                           std::to_string(count) + ") { location.href = `http://nav${n++}.test:" + port +
                           "/`; setTimeout(leave, 25); } };</script>";
  rig.site().server().route("GET", "/self-navigation", [page](const standin::Request&) { return testing::html(page); });
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/self-navigation")));
  ASSERT_TRUE(rig.evaluate(session, "leave()"));
  const std::string last = "check:nav" + std::to_string(count - 1) + ".test:" + port;
  ASSERT_TRUE(testing::eventually([&] {
    auto calls = rig.guard().calls();
    return std::find(calls.begin(), calls.end(), last) != calls.end();
  }));
  // The newest is still the tab's navigation: its check goes on and holds the tab.
  EXPECT_TRUE(testing::eventually([&] { return rig.guard().hanging() == 1; })) << rig.guard().hanging();
  EXPECT_TRUE(rig.with_state([this](EngineState& state) { return tab_request_held(state, tab); }));

  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/second")));
  EXPECT_TRUE(testing::eventually([&] { return rig.guard().hanging() == 0; })) << rig.guard().hanging();
  EXPECT_FALSE(rig.with_state([this](EngineState& state) { return tab_request_held(state, tab); }));
}

// A page that sends its own tab to a place the guard refuses, with no operation watching the tab,
// stays as it was with its worker: an error page in its place would end the worker, and Chrome's
// renderer answered nothing while it ended one that still had hundreds of calls.
TEST_F(Interception, APageSendingItselfWhereTheGuardRefusesKeepsItsPageAndWorker) {
  rig.guard().refuse_host("gone.test");
  const std::string port = std::to_string(rig.site().server().port());
  const std::string page =
      "<!doctype html><title>Staying</title><script>window.kept = 'page';"
      "const echo = URL.createObjectURL(new Blob(['onmessage = e => postMessage(e.data)'], {type: 'text/javascript'}));"
      "const worker = new Worker(echo);"
      "window.ask = () => new Promise(r => { worker.onmessage = e => r(e.data); worker.postMessage('worker'); });"
      "window.leave = () => { location.href = 'http://gone.test:" + port + "/'; };</script>";
  rig.site().server().route("GET", "/leaving", [page](const standin::Request&) { return testing::html(page); });
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/leaving")));
  ASSERT_EQ(settle("ask()"), "worker");
  ASSERT_TRUE(rig.evaluate(session, "leave()"));
  ASSERT_TRUE(testing::eventually([&] { return !collect_notes(rig.handle().notes())["refused"].empty(); }));
  EXPECT_TRUE(rig.wait_until([&](EngineState& state) {
    const TabRecord* record = state.find_tab(tab);
    return record && !record->loading && !tab_request_held(state, tab);
  }));
  EXPECT_EQ(settle("window.kept"), "page");
  EXPECT_EQ(settle("ask()"), "worker");
  EXPECT_EQ(shown(), rig.site().url("a", "/leaving"));
}

// The ordinary ways a tab goes on from one document to the next are each judged, load, and leave
// nothing held: a redirect chain across hosts, a meta refresh, a script's pushState, a first byte
// after 5 s, a download (the tab stays where it was), a page reloading itself once.
TEST_F(Interception, OrdinaryNavigationsLoadAndLeaveNothingHeld) {
  auto& server = rig.site().server();
  const std::string second_of_b = rig.site().url("b", "/second");
  server.route("GET", "/redirect-twice", [this](const standin::Request&) {
    return standin::Reply{302, {}, {{"Location", rig.site().url("b", "/redirect-302")}}};
  });
  server.route("GET", "/refresh", [](const standin::Request&) {
    return testing::html(R"(<!doctype html><meta http-equiv="refresh" content="0;url=/second"><title>Moving</title>)");
  });
  server.route("GET", "/push-state", [](const standin::Request&) {
    return testing::html("<!doctype html><title>App</title><script>history.pushState({}, '', '/pushed');</script>");
  });
  server.route("GET", "/first-byte-late", [](const standin::Request&) {
    auto reply = testing::html("<!doctype html><title>Late</title>");
    reply.delay = 5s;
    return reply;
  });
  server.route("GET", "/reload-once", [](const standin::Request&) {
    return testing::html("<!doctype html><title>Again</title><script>if (!sessionStorage.again) "
                         "{ sessionStorage.again = '1'; location.reload(); }</script>");
  });
  struct GoingOn {
    std::string path;
    std::string shows;    // the tab's address once it is done
    std::string arrives;  // the request the site gets once more
    std::size_t times = 1;
  };
  const std::vector<GoingOn> table = {
      {"/redirect-twice", second_of_b, "/second"},
      {"/refresh", rig.site().url("a", "/second"), "/second"},
      {"/push-state", rig.site().url("a", "/pushed"), "/push-state"},
      {"/first-byte-late", rig.site().url("a", "/first-byte-late"), "/first-byte-late"},
      {"/attachment", rig.site().url("a", "/first-byte-late"), "/attachment"},
      {"/reload-once", rig.site().url("a", "/reload-once"), "/reload-once", 2},
  };
  for (const GoingOn& row : table) {
    const std::size_t before = arrived("GET", row.arrives);
    ASSERT_TRUE(rig.tab_call(tab, "Page.navigate", Json{{"url", rig.site().url("a", row.path)}})) << row.path;
    EXPECT_TRUE(arrives(row.arrives, before + row.times)) << row.path;
    EXPECT_TRUE(rig.wait_until([&](EngineState& state) {
      const TabRecord* record = state.find_tab(tab);
      return record && record->address == row.shows && !record->loading && !tab_request_held(state, tab);
    })) << row.path << " shows " << shown();
  }
  EXPECT_TRUE(rig.with_state([](EngineState& state) { return state.checks.running.empty(); }));
}

// A page whose script (or whose dedicated worker) asks 100 hosts that never answer holds back its
// own requests only: at most a page's share of its checks wait at once, another tab's page and its
// frame load meanwhile, the page's own tab goes on to the next page, and leaving the page gives up
// every check it left, its worker's included, also after the page made more requests than the
// request table holds that were never held (a page sending itself on and on makes such requests).
struct DeadCalls {
  const char* name;
  bool in_worker;
  int unheld_after = 0;  // data: calls of the page once its dead calls wait
};
class DeadNamesOfAPage : public Interception, public ::testing::WithParamInterface<DeadCalls> {};

TEST_P(DeadNamesOfAPage, HoldBackOnlyThatPage) {
  const bool in_worker = GetParam().in_worker;
  std::string fetches;
  for (int i = 0; i < 100; ++i) {
    const std::string host = "dead" + std::to_string(i);
    rig.guard().hang_host(host + ".test");
    fetches += "fetch('" + rig.site().url(host, "/") + "', {mode: 'no-cors'}).catch(() => {});";
  }
  const std::string script =
      in_worker ? "new Worker(URL.createObjectURL(new Blob([" + Json(fetches).dump() + "], {type: 'text/javascript'})));"
                : fetches;
  rig.site().server().route("GET", "/dead-names", [script](const standin::Request&) {
    return testing::html("<!doctype html><title>Dead names</title><script>" + script + "</script>");
  });
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/dead-names")));
  ASSERT_TRUE(testing::eventually([&] { return rig.guard().hanging() == static_cast<int>(page_check_limit); }));

  auto other = rig.call(std::nullopt, "Target.createTarget", Json{{"url", rig.site().url("c", "/framed?site=b")}});
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(arrives("/inner", 1));
  EXPECT_EQ(rig.guard().hanging(), static_cast<int>(page_check_limit));
  if (const int count = GetParam().unheld_after) {
    const std::string calls = "Promise.all(Array.from({length: " + std::to_string(count) +
                              "}, (_, n) => fetch('data:,' + n).then(r => r.text()))).then(all => all.length)";
    ASSERT_EQ(settle(calls), count);
  }

  // The page's requests the browser holds paused for the engine's checks.
  const auto held_pauses = rig.with_state([](EngineState& state) {
    std::vector<PausedRequest> pauses;
    for (const auto& [key, entry] : state.requests)
      for (const auto& hop : entry.hops)
        if (hop.decision.kind == Decision::Kind::pending) pauses.insert(pauses.end(), hop.held.begin(), hop.held.end());
    return pauses;
  });
  ASSERT_GE(held_pauses.size(), page_check_limit);

  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/second")));
  // Well before the two minutes after which the engine gives up any request anyway.
  EXPECT_TRUE(testing::eventually([&] { return rig.guard().hanging() == 0; }, 60s));
  EXPECT_TRUE(rig.with_state([](EngineState& state) { return state.checks.running.empty() && state.checks.waiting.empty(); }));
  // Refused once the next page loaded, none of them stays held in the browser. (Asking for a body
  // takes nothing from a request the browser still holds.)
  std::string still_held;
  EXPECT_TRUE(testing::eventually(
      [&] {
        still_held.clear();
        for (const auto& paused : held_pauses) {
          auto said = rig.call(paused.session_id, "Fetch.getResponseBody", Json{{"requestId", paused.request_id}});
          if (said || said.error().find("Invalid InterceptionId") == std::string::npos)
            still_held = paused.request_id + ": " + (said ? said->dump() : said.error());
        }
        return still_held.empty();
      },
      60s))
      << still_held;
}

INSTANTIATE_TEST_SUITE_P(Interception, DeadNamesOfAPage,
                         ::testing::Values(DeadCalls{"FromItsScript", false}, DeadCalls{"FromItsWorker", true},
                                           DeadCalls{"FromItsWorkerBeforeManyUnheldCalls", true, 2100}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::engine
