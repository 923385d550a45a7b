// What an open and a click on a link to a new tab answer, on a real headless Chromium: an open
// answers its own document whatever the page it left was doing and whatever that document goes
// on to do by itself, and a new tab's answer is its first document.
#include "engine/support/rig_test.hpp"
#include "engine/tabs.hpp"
#include "net/site_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;
using testing::GuardDouble;
using testing::RigTest;

class Opening : public RigTest {
 protected:
  std::string url(const std::string& path, const std::string& site = "a") { return rig.site().url(site, path); }
  std::string port() { return std::to_string(rig.site().server().port()); }
  void next_row() { rig.forget_rate_window(); }
};

// A page that sends its own tab to names that never answer every 25 ms, from its load by a loop or a
// timer, alone or beside its worker's calls to more of them and pictures from them, or from a click.
struct Flood {
  const char* name;
  const char* start;  // "loop", "timer" or "click"
  int worker_calls = 0;
  int pictures = 0;
};

std::string flooding_page(const Flood& flood, const std::string& port) {
  const std::string step = "location.href = `http://nav${n++ % 1500}.test:" + port + "/`;";
  std::string begin;
  if (std::string_view(flood.start) == "timer") begin = "setInterval(() => { " + step + " }, 25);";
  else if (std::string_view(flood.start) == "loop") begin = "const next = () => { " + step + " setTimeout(next, 25); }; next();";
  else begin = "const next = () => { " + step + " setTimeout(next, 25); };";
  std::string worker;
  if (flood.worker_calls) {
    const std::string calls = "for (let i = 0; i < " + std::to_string(flood.worker_calls) + "; i++) fetch(`http://call${i}.test:" +
                              port + "/`, {mode: 'no-cors'}).catch(() => {});";
    worker = "new Worker(URL.createObjectURL(new Blob([" + Json(calls).dump() + "], {type: 'text/javascript'})));";
  }
  std::string pictures;
  for (int i = 0; i < flood.pictures; ++i) pictures += "<img src=\"http://pic" + std::to_string(i) + ".test:" + port + "/p.png\">";
  return "<!doctype html><title>Moving on</title><button onclick=\"next()\">Leave</button>" + pictures + "<script>" +
         worker + "let n = 0; " + begin + "</script>";
}

class FloodingPage : public Opening, public ::testing::WithParamInterface<Flood> {
 protected:
  void SetUp() override {
    Opening::SetUp();
    for (int i = 0; i < 1500; ++i) rig.guard().hang_host("nav" + std::to_string(i) + ".test");
    for (int i = 0; i < 1000; ++i) rig.guard().hang_host("call" + std::to_string(i) + ".test");
    for (int i = 0; i < 100; ++i) rig.guard().hang_host("pic" + std::to_string(i) + ".test");
  }
};

// The page showed: its own open answers it with its status, however it goes on; and the next open
// and the reading after it answer the next page.
TEST_P(FloodingPage, ItsOwnOpenAnswersItAndTheNextOpenTheNext) {
  const Flood& flood = GetParam();
  const std::string body = flooding_page(flood, port());
  rig.site().server().route("GET", "/flooding", [body](const standin::Request&) { return testing::html(body); });
  const auto ms = [](auto since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
  };
  auto asked = std::chrono::steady_clock::now();
  Json own = answer("open", {{"url", url("/flooding")}});
  const auto own_took = ms(asked);
  std::cout << "the flooding page opened in " << own_took << " ms";
  ASSERT_EQ(own["ok"], true) << own.dump();
  EXPECT_EQ(own["status"], 200) << own.dump();
  EXPECT_EQ(own["view"]["title"], "Moving on") << own.dump();
  if (std::string_view(flood.start) == "click") answer("click", control(own["view"], "Leave"));
  // The page is on its way when the next open comes.
  ASSERT_TRUE(testing::eventually([&] { return rig.guard().hanging() > 0; }));

  asked = std::chrono::steady_clock::now();
  Json next = answer("open", {{"url", url("/second")}});
  const auto next_took = ms(asked);
  std::cout << "; the next page in " << next_took << " ms\n";
  EXPECT_EQ(next["ok"], true) << next.dump();
  EXPECT_EQ(next["status"], 200) << next.dump();
  EXPECT_EQ(next["view"]["title"], "Second") << next.dump();
  Json read = answer("read");
  EXPECT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["view"]["title"], "Second") << read.dump();
  // An open waiting on anything but its own document runs to its whole load bound (15 s): the
  // bounds only catch that.
  EXPECT_LT(own_took, 15000);
  EXPECT_LT(next_took, 15000);
}

INSTANTIATE_TEST_SUITE_P(Opening, FloodingPage,
                         ::testing::Values(Flood{"FromItsLoadByALoop", "loop"}, Flood{"FromItsLoadByATimer", "timer"},
                                           Flood{"FromAClick", "click"},
                                           Flood{"FromItsLoadBesideAWorkerAndPictures", "loop", 1000, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page that sends itself to another site in its open's course, whenever it asks (as it is read,
// at its load, or by a timer at a moment nobody chose): the open answers the page it opened, or
// the one it went on to, and the tab then goes where the page sent it, once, however long that
// site's name takes; the page is never kept where it was. Where the guard refuses that site, the
// page stays as it is, and is not taken for loading.
TEST_F(Opening, APageThatSendsItselfOnGetsThereWheneverItAsks) {
  rig.guard().slow_host("later.test", 700ms);
  rig.guard().refuse_host("inside.test");
  rig.site().server().route("GET", "/arrived", [](const standin::Request&) {
    return testing::html("<!doctype html><title>Arrived</title>");
  });
  struct Way {
    std::string name;
    std::string script;  // with GO where the page sends itself on
  };
  std::vector<Way> ways = {{"as it is read", "GO"}, {"at its load", "addEventListener('load', () => { GO });"}};
  // A timer after the load, its script busy a while before it asks: the open's wait ends before
  // the ask or after it, and the open's reading, waiting for the page's thread and long on a page
  // of many controls, runs while the ask goes or after it went.
  const auto seed = std::random_device{}();
  std::mt19937 random(seed);
  for (int i = 0; i < 12; ++i) {
    const int after = std::uniform_int_distribution<int>(0, 50)(random);
    const int busy = std::uniform_int_distribution<int>(50, 500)(random);
    ways.push_back({"after " + std::to_string(after) + " ms busy " + std::to_string(busy) + " ms",
                    "addEventListener('load', () => setTimeout(() => { const end = performance.now() + " +
                        std::to_string(busy) + "; while (performance.now() < end); GO }, " + std::to_string(after) +
                        "));"});
  }
  std::string controls;
  for (int i = 0; i < 3000; ++i) controls += "<button>Item " + std::to_string(i) + "</button>";
  const auto refused_checks = [&] {
    auto calls = rig.guard().calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("check:inside.test"); });
  };
  int page = 0;
  for (const bool refused : {false, true}) {
    const std::string to = url("/arrived", refused ? "inside" : "later");
    for (const Way& way : ways) {
      const std::string what = way.name + (refused ? ", to a refused site" : "") + " (seed " + std::to_string(seed) + ")";
      std::string script = way.script;
      script.replace(script.find("GO"), 2, "location.href = " + Json(to).dump() + ";");
      next_row();
      const std::size_t arrived = rig.site().count("/arrived");
      const auto checks_before = refused_checks();
      const std::string path = "/leaving/" + std::to_string(page++);
      Json opened = rig.open_page(path, "<!doctype html><title>Leaving</title>" + controls + "<script>" + script + "</script>");
      ASSERT_EQ(opened["ok"], true) << what << ": " << opened.dump();
      const std::string title = opened["view"]["title"];
      EXPECT_TRUE(title == "Leaving" || (!refused && title == "Arrived")) << what << ": " << opened.dump();
      if (refused) {
        // The guard judged the page's navigation, whichever way it went.
        EXPECT_TRUE(testing::eventually([&] { return refused_checks() > checks_before; }, 20s)) << what;
      }
      EXPECT_TRUE(rig.wait_until([&](EngineState& state) {
        const TabRecord* tab = state.current();
        return tab && tab->address == (refused ? url(path) : to) && !tab->loading;
      }, 20s)) << what << (refused ? ": the page did not stay as it was" : ": the page was kept where it was");
      Json read = answer("read");
      EXPECT_EQ(read["view"]["title"], refused ? "Leaving" : "Arrived") << what << ": " << read.dump();
      EXPECT_EQ(rig.site().count("/arrived"), arrived + (refused ? 0 : 1)) << what;
    }
  }
}

// A click on a link in its own tab answers what became of it once the guard told: the site's page,
// a name the guard found no address for (at once, or when it gave up on a name server that never
// answered) as the load failure a browser reports for it, the guard's page for a place it could
// not reach, or the refusal of a refused place.
TEST_F(Opening, ALinkInItsTabAnswersWhatBecameOfIt) {
  rig.site().server().route("GET", "/quick", [](const standin::Request&) {
    return testing::html("<!doctype html><title>Quick</title>");
  });
  rig.site().server().route("GET", "/unreachable", [](const standin::Request&) {
    return standin::Reply{403, "couldn't connect",
                          {{"Content-Type", "text/plain"}, {"Vorn-Guard", std::string(GuardDouble::mark) + " couldn't connect"}}};
  });
  rig.guard().refuse_host("dead.test", std::string(refusal::no_answer));
  rig.guard().hang_host("silent.test", 3s);
  rig.guard().refuse_host("inside.test");
  struct Link {
    const char* name;
    std::string href;
    const char* code;    // "" for the page
    const char* detail;  // or the title of the page
  };
  const std::vector<Link> links = {
      {"the site", url("/quick"), "", "Quick"},
      {"a name that does not resolve", url("/", "dead"), "load_failed", "net::ERR_NAME_NOT_RESOLVED"},
      {"a name whose lookup the guard gives up", url("/", "silent"), "load_failed", "net::ERR_NAME_NOT_RESOLVED"},
      {"a place that cannot be reached", url("/unreachable", "gone"), "load_failed", "net::ERR_CONNECTION_FAILED"},
      {"a refused place", url("/second", "inside"), "address_refused", ""},
  };
  for (const Link& link : links) {
    next_row();
    Json view = show("/opener", "<!doctype html><title>Opener</title><a href=\"" + link.href + "\">Go</a>");
    Json clicked = answer("click", control(view, "Go"));
    if (!*link.code) {
      ASSERT_EQ(clicked["ok"], true) << link.name << ": " << clicked.dump();
      EXPECT_EQ(clicked["view"]["title"], std::string(link.detail)) << link.name << ": " << clicked.dump();
      continue;
    }
    EXPECT_EQ(clicked["code"], std::string(link.code)) << link.name << ": " << clicked.dump();
    if (*link.detail) { EXPECT_EQ(clicked["detail"], std::string(link.detail)) << link.name << ": " << clicked.dump(); }
    if (std::string_view(link.code) == "address_refused") {
      EXPECT_EQ(clicked["why"], "private_address") << link.name << ": " << clicked.dump();
    }
    // The guard's refusal is in the answer's notes.
    if (std::string_view(link.detail) == "net::ERR_NAME_NOT_RESOLVED") {
      EXPECT_NE(clicked["notes"].dump().find("\"no_answer\""), std::string::npos) << link.name << ": " << clicked.dump();
    }
  }
}

// A click on a link to a new tab answers what the tab's first document is: the site's page when
// it answers at once or after two seconds, the load failure of a place that cannot be reached or
// whose name does not resolve, the refusal of a refused place (whose tab then goes), or that it is
// still loading at the click's bound; never the empty page the tab starts with.
TEST_F(Opening, ALinkToANewTabAnswersItsFirstDocument) {
  auto& server = rig.site().server();
  for (auto [path, title, delay] : {std::tuple{"/quick", "Quick", 100ms}, std::tuple{"/slow", "Slow", 2000ms}})
    server.route("GET", path, [title, delay](const standin::Request&) {
      auto page = testing::html(std::string("<!doctype html><title>") + title + "</title>");
      page.delay = delay;
      return page;
    });
  server.route("GET", "/unreachable", [](const standin::Request&) {
    return standin::Reply{403, "couldn't connect",
                          {{"Content-Type", "text/plain"}, {"Vorn-Guard", std::string(GuardDouble::mark) + " couldn't connect"}}};
  });
  rig.guard().refuse_host("inside.test");
  rig.guard().hang_host("silent.test");
  rig.guard().refuse_host("dead.test", std::string(refusal::no_answer));
  struct Link {
    const char* name;
    std::string href;
    const char* code;   // "" for ok
    const char* title;  // of the page answered
  };
  const std::vector<Link> links = {
      {"a site answering at once", url("/quick"), "", "Quick"},
      {"a site answering after 2 s", url("/slow"), "", "Slow"},
      {"a place that cannot be reached", url("/unreachable", "gone"), "load_failed", ""},
      {"a name that does not resolve", url("/", "dead"), "load_failed", ""},
      {"a refused place", url("/second", "inside"), "address_refused", ""},
      {"a name that never answers", url("/", "silent"), "action_failed", ""},
  };
  for (const Link& link : links) {
    next_row();
    Json view = show("/opener", "<!doctype html><title>Opener</title><a href=\"" + link.href + "\" target=_blank>Go</a>");
    const auto before = rig.with_state([](EngineState& state) { return std::pair{state.current_tab, state.tabs.size()}; });
    Json clicked = answer("click", control(view, "Go"));
    if (!*link.code) {
      ASSERT_EQ(clicked["ok"], true) << link.name << ": " << clicked.dump();
      EXPECT_EQ(clicked["how"], "new_tab") << link.name;
      EXPECT_EQ(clicked["view"]["url"], link.href) << link.name << ": " << clicked.dump();
      EXPECT_EQ(clicked["view"]["title"], link.title) << link.name << ": " << clicked.dump();
      continue;
    }
    EXPECT_EQ(clicked["code"], link.code) << link.name << ": " << clicked.dump();
    if (std::string_view(link.code) == "load_failed") { EXPECT_EQ(clicked["url"], link.href) << clicked.dump(); }
    if (std::string_view(link.code) == "action_failed") {
      EXPECT_EQ(clicked["detail"], "navigating") << clicked.dump();
      EXPECT_EQ(clicked["url"], link.href) << clicked.dump();
    }
    if (std::string_view(link.code) == "address_refused") {
      EXPECT_EQ(clicked["target"], "inside.test:" + port()) << clicked.dump();
      // The refused place is not left open: the opener is current again, and the new tab goes.
      EXPECT_TRUE(rig.wait_until([&](EngineState& state) {
        return state.current_tab == before.first && state.tabs.size() == before.second;
      }));
    }
  }

  // At the tab limit the new tab is closed as it comes: no tab was opened.
  next_row();
  Json view = show("/opener", "<!doctype html><title>Opener</title><a href=\"" + url("/quick") + "\" target=_blank>Go</a>");
  const auto opener = rig.with_state([](EngineState& state) { return state.current_tab; });
  ASSERT_TRUE(opener) << "no current tab";
  const std::size_t open_tabs = rig.with_state([](EngineState& state) { return state.tabs.size(); });
  for (std::size_t more = open_tabs; more < 8; ++more)
    ASSERT_TRUE(rig.call(std::nullopt, "Target.createTarget", Json{{"url", "about:blank"}}));
  ASSERT_TRUE(rig.wait_until([](EngineState& state) { return state.tabs.size() == 8; }));
  // The opener is the current tab again, as the person's switch back would make it.
  rig.with_state([opener](EngineState& state) { state.current_tab = opener; });
  Json at_limit = answer("click", control(view, "Go"));
  EXPECT_EQ(at_limit["code"], "action_failed") << at_limit.dump();
  EXPECT_EQ(at_limit["detail"], "new_tab") << at_limit.dump();
}

}  // namespace
}  // namespace vorn::engine
