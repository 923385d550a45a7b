// Refused places as every operation reads them, on a real headless Chromium and the fixture site:
// the guard's own page is never read as a site's, a navigation refused after an act is that
// operation's answer however the page was kept, and an open answers for the address it opened
// whatever the page was doing.
#include "engine/support/rig_test.hpp"
#include "engine/tabs.hpp"
#include "net/site_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::engine {
namespace {

using testing::GuardDouble;
using testing::RigTest;

// What the guard answers for a site none of whose addresses took a connection, bearing `mark`.
standin::Reply guard_answer(const std::string& mark) {
  return standin::Reply{403, "couldn't connect", {{"Content-Type", "text/plain"}, {"Vorn-Guard", mark + " couldn't connect"}}};
}

class Refusals : public RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    auto& server = rig.site().server();
    server.route("GET", "/unreachable", [](const standin::Request&) { return guard_answer(GuardDouble::mark); });
    // A site's own 403 that copies the guard's words but cannot know its secret.
    server.route("GET", "/forged", [](const standin::Request&) { return guard_answer("0123456789abcdef0123456789abcdef"); });
    server.route("GET", "/redirect", [](const standin::Request& request) {
      return standin::Reply{302, {}, {{"Location", request.query_value("to").value_or("/")}}};
    });
  }

  std::string url(const std::string& path, const std::string& site = "a") { return rig.site().url(site, path); }
  std::string unreachable() { return url("/unreachable", "gone"); }
  std::string port() { return std::to_string(rig.site().server().port()); }
  // The current tab shows the guard's own page.
  bool shows_guard_page() {
    return rig.wait_until([](EngineState& state) { return state.current() && state.current()->guard_page.has_value(); });
  }
  // Opens a reachable page: answered for it, with its status. The rate window then starts over,
  // so a table of rows never meets it.
  void open_reachable() {
    rig.clock().advance(std::chrono::seconds(61));
    Json good = answer("open", {{"url", url("/second")}});
    EXPECT_EQ(good["ok"], true) << good.dump();
    EXPECT_EQ(good["status"], 200) << good.dump();
    EXPECT_EQ(good["view"]["title"], "Second") << good.dump();
  }
};

// A page reaches the guard's page by a redirect, a refresh at once or later, its script at load or
// a moment after, a click on a link or on a link to a new tab: the open never answers it as the
// page, and every operation that reads the page afterwards answers the load failure.
TEST_F(Refusals, TheGuardsOwnPageIsALoadFailureToEveryOperationThatReadsIt) {
  struct Way {
    const char* name;
    std::string body;     // the page the open shows; empty for a redirect
    const char* clicked;  // the link the assistant clicks on it, if any
  };
  const std::string to = unreachable();
  const std::vector<Way> ways = {
      {"redirect", "", nullptr},
      {"refresh at once", "<meta http-equiv=refresh content=\"0;url=" + to + "\"><title>R0</title>", nullptr},
      {"refresh after a second", "<meta http-equiv=refresh content=\"1;url=" + to + "\"><title>R1</title>", nullptr},
      {"script at load", "<title>S0</title><script>location.href = '" + to + "';</script>", nullptr},
      {"script 300 ms after load",
       "<title>S1</title><script>onload = () => setTimeout(() => { location.href = '" + to + "'; }, 300);</script>",
       nullptr},
      {"link", "<title>L</title><a href=\"" + to + "\">Go</a>", "Go"},
      {"link to a new tab", "<title>T</title><a href=\"" + to + "\" target=_blank>Go</a>", "Go"},
  };
  const std::vector<std::pair<const char*, Json>> readings = {
      {"read", Json::object()},
      {"screenshot", Json::object()},
      {"click", {{"ref", 1}, {"fp", "a|||||"}}},
      {"type", {{"ref", 1}, {"fp", "input|||||"}, {"text", "x"}}},
      {"select", {{"ref", 1}, {"fp", "select|||||"}, {"option", "x"}}},
  };
  for (const Way& way : ways) {
    const std::string path = "/way-" + std::to_string(&way - ways.data());
    const std::string opened_url = way.body.empty() ? url("/redirect?to=" + to) : url(path);
    if (!way.body.empty())
      rig.site().server().route("GET", path, [body = way.body](const standin::Request&) { return testing::html(body); });
    Json opened = answer("open", {{"url", opened_url}});
    if (way.clicked) {
      ASSERT_EQ(opened["ok"], true) << way.name << ": " << opened.dump();
      opened = answer("click", control(opened["view"], way.clicked));
    }
    if (opened["ok"] == true) {
      EXPECT_EQ(opened["view"]["url"], opened_url) << way.name << ": " << opened.dump();
      EXPECT_EQ(opened["status"], 200) << way.name << ": " << opened.dump();
    } else {
      EXPECT_EQ(opened["code"], "load_failed") << way.name << ": " << opened.dump();
      EXPECT_EQ(opened["detail"], "net::ERR_CONNECTION_FAILED") << way.name << ": " << opened.dump();
    }
    ASSERT_TRUE(shows_guard_page()) << way.name;
    for (const auto& [op, fields] : readings) {
      Json read = answer(op, fields);
      EXPECT_EQ(read["code"], "load_failed") << way.name << ", then " << op << ": " << read.dump();
      EXPECT_EQ(read["detail"], "net::ERR_CONNECTION_FAILED") << way.name << ", then " << op << ": " << read.dump();
      EXPECT_EQ(read["url"], to) << way.name << ", then " << op << ": " << read.dump();
    }
    open_reachable();
  }
}

// A page that sends itself on at once to a name that does not resolve, by its script at load or by
// a refresh at once, whether the name's check fails at once or never ends: its own document
// loaded, so the open answers about it. The guard's refusal leaves the page what it is; a lookup
// still under way when the open answered goes on, and the page is read as on its way.
TEST_F(Refusals, AnOpenWhosePageGoesOnToADeadNameAnswersForItsOwnDocument) {
  rig.guard().refuse_host("dead.test", std::string(refusal::no_answer));
  rig.guard().hang_host("silent.test");
  struct Way {
    const char* name;
    std::string to;
    const char* how;  // "script" or "refresh"
  };
  const std::vector<Way> ways = {
      {"script at load to a dead name", "dead.test", "script"},
      {"refresh at once to a dead name", "dead.test", "refresh"},
      {"script at load to a name that never answers", "silent.test", "script"},
  };
  for (const Way& way : ways) {
    const std::string path = "/dead-" + std::to_string(&way - ways.data());
    const std::string to = "http://" + way.to + ":" + port() + "/";
    const std::string body = std::string_view(way.how) == "script"
                                 ? "<title>Leaving</title><script>location.href = '" + to + "';</script>"
                                 : "<meta http-equiv=refresh content=\"0;url=" + to + "\"><title>Leaving</title>";
    rig.site().server().route("GET", path, [body](const standin::Request&) { return testing::html(body); });
    Json opened = answer("open", {{"url", url(path)}});
    EXPECT_EQ(opened["ok"], true) << way.name << ": " << opened.dump();
    EXPECT_EQ(opened["status"], 200) << way.name << ": " << opened.dump();
    EXPECT_EQ(opened["view"]["url"], url(path)) << way.name << ": " << opened.dump();
    EXPECT_EQ(opened["view"]["title"], "Leaving") << way.name << ": " << opened.dump();
    Json read = answer("read");
    if (way.to == "silent.test") {
      EXPECT_EQ(read["code"], "action_failed") << way.name << ": " << read.dump();
      EXPECT_EQ(read["detail"], "navigating") << way.name << ": " << read.dump();
    } else {
      EXPECT_EQ(read["ok"], true) << way.name << ": " << read.dump();
      EXPECT_EQ(read["view"]["url"], url(path)) << way.name << ": " << read.dump();
    }
    open_reachable();
  }
}

// The words are not the mark: a site's own 403 that copies them is the site's page.
TEST_F(Refusals, APageWithoutTheGuardsSecretIsTheSitesOwn) {
  Json opened = answer("open", {{"url", url("/forged", "gone")}});
  EXPECT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["status"], 403) << opened.dump();
  EXPECT_EQ(answer("read")["ok"], true);
}

// The guard answers a page's own requests too (a header too large for it, a refused address), and
// its mark is its secret: no page reads it, by fetch or XHR, from a page or a worker, whatever the
// letter case, while the answer's status, other headers and body arrive as they were. Its page
// is still told from the site's.
TEST_F(Refusals, NoPageReadsTheGuardsMark) {
  auto& server = rig.site().server();
  const std::string mark = GuardDouble::mark;
  server.route("GET", "/too-large", [mark](const standin::Request&) {
    return standin::Reply{431, "request headers too large",
                          {{"Content-Type", "text/plain"}, {"Vorn-Guard", mark + " request headers too large"}}};
  });
  server.route("GET", "/lower-case", [mark](const standin::Request&) {
    return standin::Reply{403, "couldn't connect", {{"Content-Type", "text/plain"}, {"vorn-guard", mark + " couldn't connect"}}};
  });
  show("/reader", "<title>Reader</title>");
  const std::string script = R"(
    (async () => {
      const headers = (r) => [...r.headers].map((h) => h.join(': ')).join('\n');
      const out = {};
      for (const path of ['/too-large', '/lower-case']) {
        const r = await fetch(path);
        out['fetch ' + path] = r.status + ' ' + (await r.text()) + '\n' + headers(r);
        const x = new XMLHttpRequest();
        x.open('GET', path);
        await new Promise((done) => { x.onloadend = done; x.send(); });
        out['XHR ' + path] = x.status + ' ' + x.responseText + '\n' + x.getAllResponseHeaders();
      }
      const code = `onmessage = async (e) => { const r = await fetch(e.data);
        postMessage(r.status + '\\n' + [...r.headers].map((h) => h.join(': ')).join('\\n')); }`;
      const worker = new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));
      out.worker = await new Promise((done) => {
        worker.onmessage = (e) => done(e.data);
        worker.postMessage(location.origin + '/too-large');
      });
      return out;
    })())";
  auto session = rig.current_session();
  auto read = rig.call(session, "Runtime.evaluate",
                       Json{{"expression", script}, {"awaitPromise", true}, {"returnByValue", true}});
  ASSERT_TRUE(read) << "the page's script did not answer";
  const Json readings = (*read)["result"]["value"];
  ASSERT_EQ(readings.size(), 5u) << read->dump();
  for (const auto& [way, text] : readings.items()) {
    std::string seen = text.get<std::string>();
    for (char& c : seen) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(seen.find("vorn-guard"), std::string::npos) << way << ": " << seen;
    EXPECT_EQ(seen.find(GuardDouble::mark), std::string::npos) << way << ": " << seen;
    EXPECT_NE(seen.find("content-type: text/plain"), std::string::npos) << way << ": " << seen;
    EXPECT_TRUE(seen.starts_with("431") || seen.starts_with("403")) << way << ": " << seen;
  }
  EXPECT_NE(readings["fetch /too-large"].get<std::string>().find("431 request headers too large"), std::string::npos);

  Json opened = answer("open", {{"url", url("/lower-case", "gone")}});
  EXPECT_EQ(opened["code"], "load_failed") << opened.dump();
}

// A click, a choice or going back whose page is then sent where the engine or the guard refuses:
// the operation answers the refusal, whether the page stays as it was (a refused first step) or an
// error page replaces it (a refused redirect), and the next reading is the page's own again.
TEST_F(Refusals, ANavigationRefusedAfterAnActIsThatOperationsAnswer) {
  rig.guard().refuse_host("inside.test");
  ASSERT_EQ(answer("private", {{"values", Json::array({"secret-4417"})}})["ok"], true);
  const std::string inside = url("/second", "inside");
  const std::string inside_target = "inside.test:" + port();
  struct Act {
    const char* name;
    std::string body;
    const char* op;
    const char* control;
    std::string target;
    const char* why;
  };
  const std::vector<Act> acts = {
      {"link to a refused host", "<a href=\"" + inside + "\">Go</a>", "click", "Go", inside_target, "private_address"},
      {"link redirected to a refused host", "<a href=\"/redirect?to=" + inside + "\">Go</a>", "click", "Go",
       inside_target, "private_address"},
      {"link holding a private value", "<a href=\"/second?mail=secret-4417\">Go</a>", "click", "Go",
       "a.test:" + port(), "private_detail"},
      {"choice that sends the page on",
       "<select name=to onchange=\"location.href = this.value\"><option value=\"\">-</option><option value=\"" +
           inside + "\">In</option></select>",
       "select", "to", inside_target, "private_address"},
  };
  for (const Act& act : acts) {
    const std::string path = "/act-" + std::to_string(&act - acts.data());
    Json view = show(path, "<!doctype html><title>Acting</title>" + act.body);
    Json fields = control(view, act.control);
    if (std::string_view(act.op) == "select") fields["option"] = "In";
    Json acted = answer(act.op, fields);
    EXPECT_EQ(acted["code"], "address_refused") << act.name << ": " << acted.dump();
    EXPECT_EQ(acted["target"], act.target) << act.name << ": " << acted.dump();
    EXPECT_EQ(acted["why"], act.why) << act.name << ": " << acted.dump();
    // Answered once: what the page shows now is read as it is.
    Json read = answer("read");
    EXPECT_NE(read["code"], "address_refused") << act.name << ": " << read.dump();
  }

  // A link to a new tab at a refused host is never answered as the new tab's page.
  Json view = show("/new-tab", "<!doctype html><title>Acting</title><a href=\"" + inside + "\" target=_blank>Go</a>");
  Json clicked = answer("click", control(view, "Go"));
  EXPECT_NE(clicked["ok"], true) << clicked.dump();
  EXPECT_TRUE(clicked["code"] == "address_refused" || clicked["code"] == "load_failed") << clicked.dump();

  // Back to a place refused meanwhile; the page is kept by nobody, so going back asks for it again.
  rig.site().server().route("GET", "/before", [](const standin::Request&) {
    auto page = testing::html("<!doctype html><title>Before</title><script>addEventListener('unload', () => {});</script>");
    page.headers.emplace_back("Cache-Control", "no-store");
    return page;
  });
  ASSERT_EQ(answer("open", {{"url", url("/before")}})["ok"], true);
  show("/after", "<!doctype html><title>After</title>");
  rig.guard().refuse_host("a.test");
  Json back = answer("back");
  EXPECT_EQ(back["code"], "address_refused") << back.dump();
  EXPECT_EQ(back["why"], "private_address") << back.dump();
}

// A shop page whose own timer tries a refused place every 200 ms, started at its load or by the
// first press on its button: once the page has tried it again, a click that works ("Add to
// basket") answers ok each time, however the timer's refusals fall in the act; a click that sends
// the page to another refused place (its handler stops the retries, which would otherwise replace
// its navigation before it is judged) answers that refusal. The press that started the retries may
// answer their first try, which its handler started: the browser does not tell a handler's timer
// from the page's own.
TEST_F(Refusals, APagesOwnRetriesOfARefusedPlaceAreNoActsAnswer) {
  rig.guard().refuse_host("partner.test");
  rig.guard().refuse_host("inside.test");
  struct Start {
    const char* name;
    const char* script;  // starts the retries by calling `retry()`
    bool by_first_press;
  };
  const Start starts[] = {
      {"retries from the page's load", "retry();", false},
      {"retries from the first press",
       "document.querySelector('button').addEventListener('click', retry, {once: true});", true},
  };
  const std::string retried = "partner.test:" + port();
  const auto tried_again = [&] {
    return rig.wait_until([&](EngineState& state) {
      return std::ranges::any_of(state.tabs, [&](const TabRecord& tab) {
        auto asked = tab.script_navigations.find(retried);
        return asked != tab.script_navigations.end() && asked->second >= 2;
      });
    });
  };
  int page = 0;
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    rig.forget_rate_window();
    Json view = show("/retrying-" + std::to_string(++page),
                     "<!doctype html><title>Shop</title><p id=basket>0 items</p>"
                     "<button onclick=\"basket.textContent = (parseInt(basket.textContent) + 1) + ' items'\">"
                     "Add to basket</button><a href=\"" + url("/second", "inside") +
                     "\" onclick=\"clearInterval(retrying)\">Leave</a><script>let retrying;"
                     "const retry = () => { retrying = setInterval(() => { location.href = '" + url("/second", "partner") +
                     "'; }, 200); };" +
                     start.script + "</script>");
    int added = 1;
    if (start.by_first_press) {
      Json started = answer("click", control(view, "Add to basket"));
      EXPECT_TRUE(started["ok"] == true || started["target"] == retried) << started.dump();
      ASSERT_TRUE(tried_again());
      view = answer("read")["view"];
      ++added;
    } else {
      ASSERT_TRUE(tried_again());
    }
    for (; added <= 5; ++added) {
      Json clicked = answer("click", control(view, "Add to basket"));
      ASSERT_EQ(clicked["ok"], true) << added << ": " << clicked.dump();
      EXPECT_NE(clicked["view"]["text"].get<std::string>().find(std::to_string(added) + " items"), std::string::npos)
          << clicked.dump();
      view = clicked["view"];
    }
    Json left = answer("click", control(view, "Leave"));
    EXPECT_EQ(left["code"], "address_refused") << left.dump();
    EXPECT_EQ(left["target"], "inside.test:" + port()) << left.dump();
  }
}

// A page that keeps sending itself on (every 25 ms to hosts whose checks never end, started at its
// load or by a click, alone or beside its script's calls to them), or sends itself once a while
// after it loaded: the next open replaces it, and its answer is about the address opened.
TEST_F(Refusals, AnOpenAnswersForItsAddressWhateverThePageWasDoing) {
  const int count = 40;
  for (int i = 0; i < count; ++i) rig.guard().hang_host("nav" + std::to_string(i) + ".test");
  for (int i = 0; i < 100; ++i) rig.guard().hang_host("call" + std::to_string(i) + ".test");
  const std::string loop = "let n = 0; window.leave = () => { location.href = `http://nav${n++ % " +
                           std::to_string(count) + "}.test:" + port() + "/`; setTimeout(leave, 25); };";
  const std::string calls = "for (let i = 0; i < 100; i++) fetch(`http://call${i}.test:" + port() +
                            "/`, {mode: 'no-cors'}).catch(() => {});";
  struct Shape {
    const char* name;
    std::string script;
    bool clicked;
  };
  const std::vector<Shape> shapes = {
      {"timer loop from load", loop + "onload = leave;", false},
      {"loop started by a click", loop, true},
      {"loop from load beside dead calls", loop + calls + "onload = leave;", false},
      // Later than the open's own wait: a navigation still waiting when that ends is refused.
      {"one navigation 2 s after load",
       "onload = () => setTimeout(() => { location.href = 'http://nav0.test:" + port() + "/'; }, 2000);", false},
  };
  for (const Shape& shape : shapes) {
    const std::string path = "/moving-" + std::to_string(&shape - shapes.data());
    const std::string body = "<!doctype html><title>Moving</title><button onclick=\"leave()\">Leave</button><script>" +
                             shape.script + "</script>";
    rig.site().server().route("GET", path, [body](const standin::Request&) { return testing::html(body); });
    Json moving = answer("open", {{"url", url(path)}});
    if (shape.clicked) {
      ASSERT_EQ(moving["ok"], true) << shape.name << ": " << moving.dump();
      answer("click", control(moving["view"], "Leave"));
    }
    // The page is on its way when the open comes.
    ASSERT_TRUE(testing::eventually([&] { return rig.guard().hanging() > 0; })) << shape.name;
    Json good = answer("open", {{"url", url("/second")}});
    EXPECT_EQ(good["ok"], true) << shape.name << ": " << good.dump();
    EXPECT_EQ(good["status"], 200) << shape.name << ": " << good.dump();
    EXPECT_EQ(good["view"]["url"], url("/second")) << shape.name << ": " << good.dump();
    Json read = answer("read");
    EXPECT_EQ(read["view"]["title"], "Second") << shape.name << ": " << read.dump();
  }
}

// A page sending itself to another place of the host being opened every 25 ms from a click, so its
// navigations count as the person's for a while (Chrome lets such a one replace the browser's own),
// and each answered "no content", so the page stays: its navigations pass on their way to the open's
// host, but the open's answer is about the address opened.
TEST_F(Refusals, ThePagesOwnNavigationToTheOpenedHostNeverAnswersTheOpen) {
  rig.site().server().route("GET", "/elsewhere", [](const standin::Request&) { return standin::Reply{204, {}, {}}; });
  const std::string wander = "<!doctype html><title>Wandering</title><button onclick=\"setInterval(() => { location.href = '" +
                             url("/elsewhere") + "'; }, 25)\">Wander</button>";
  rig.site().server().route("GET", "/wandering", [wander](const standin::Request&) { return testing::html(wander); });
  for (int round = 0; round < 5; ++round) {
    Json wandering = answer("open", {{"url", url("/wandering")}});
    ASSERT_EQ(wandering["ok"], true) << "round " << round << ": " << wandering.dump();
    const std::size_t before = rig.site().server().count("GET", "/elsewhere");
    answer("click", control(wandering["view"], "Wander"));
    // The page is on its way when the open comes.
    ASSERT_TRUE(testing::eventually([&] { return rig.site().server().count("GET", "/elsewhere") > before; }));
    Json opened = answer("open", {{"url", url("/second")}});
    EXPECT_EQ(opened["ok"], true) << "round " << round << ": " << opened.dump();
    EXPECT_EQ(opened["status"], 200) << "round " << round << ": " << opened.dump();
    EXPECT_EQ(opened["view"]["url"], url("/second")) << "round " << round << ": " << opened.dump();
    EXPECT_EQ(opened["view"]["title"], "Second") << "round " << round << ": " << opened.dump();
    Json read = answer("read");
    EXPECT_EQ(read["view"]["title"], "Second") << "round " << round << ": " << read.dump();
    rig.clock().advance(std::chrono::seconds(61));
  }
}

}  // namespace
}  // namespace vorn::engine
