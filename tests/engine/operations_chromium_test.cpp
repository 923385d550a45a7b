// Browser operations as the link runs them, on a real headless Chromium and the fixture site:
// field checks, opening, reading, element references, going back, the lock and the answers' tails.
#include "engine/support/engine_rig.hpp"
#include "engine/executor.hpp"
#include "engine/tabs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineRig;
using testing::html;

class Operations : public ::testing::Test {
 protected:
  EngineRig rig;

  void SetUp() override { ASSERT_NE(rig.current_tab(), 0u); }

  OpResult op(std::string_view name, Json fields = Json::object(), std::optional<std::string> upload = std::nullopt) {
    const LinkOp* row = find_link_op(name);
    // Through text, as the link reads it: non-negative numbers arrive unsigned.
    LinkRequest request{Json::parse(fields.dump()), row};
    return rig.run(run_browser_op(std::move(upload), rig.handle(), request, row->index));
  }
  Json answer(std::string_view name, Json fields = Json::object()) { return op(name, std::move(fields)).answer; }
  void page(const std::string& path, std::string body) {
    rig.site().server().route("GET", path, [body](const standin::Request&) { return html(body); });
  }
  std::string url(const std::string& path, const std::string& site = "a") { return rig.site().url(site, path); }
};

TEST_F(Operations, MalformedFieldsAreRefusedBeforeAnyBrowserWork) {
  struct Case {
    const char* op;
    Json fields;
  };
  const std::string long_address = "http://a.test/" + std::string(386, 'x');  // 400 characters
  ASSERT_EQ(long_address.size(), 400u);
  const std::vector<Case> cases{
      {"open", {{"url", "ftp://a.test/"}}},
      {"open", {{"url", "data:text/html,hi"}}},
      {"open", {{"url", "/relative"}}},
      {"open", {{"url", "https://"}}},
      {"open", {{"url", "https:///second"}}},  // a browser would read the host "second"
      {"open", {{"url", "https:a.test/"}}},
      {"open", {{"url", long_address + "y"}}},
      {"open", Json::object()},
      {"read", {{"elements", 401}}},
      {"read", {{"text", 40001}}},
      {"read", {{"elements", "10"}}},
      {"read", {{"elements", -1}}},
      {"element", {{"ref", 0}, {"gen", 1}}},
      {"element", {{"ref", 401}, {"gen", 1}}},
      {"element", {{"ref", 1}}},
      {"private", Json::object()},
      {"private", {{"values", Json::array({std::string(501, 'v')})}}},
      {"private", {{"values", Json(std::vector<std::string>(6001, "v"))}}},
      {"private", {{"values", "one"}}},
  };
  for (const auto& item : cases) {
    Json got = answer(item.op, item.fields);
    EXPECT_EQ(got["code"], "bad_request") << item.op << " " << item.fields.dump();
    EXPECT_TRUE(got.contains("notes") && got.contains("state")) << got.dump();
  }
  EXPECT_EQ(rig.site().server().count("GET", "/"), 0u);
  // An address of exactly 400 characters is accepted (and loads the fixture's not-found page).
  EXPECT_NE(answer("open", {{"url", long_address}})["code"], "bad_request");
}

TEST_F(Operations, OpenAndReadGiveNumberedViewsInConsecutiveGenerations) {
  page("/controls", "<!doctype html><title>Controls</title><p>Hello there</p>"
                    "<a href=\"/second\">Second</a><form action=\"/echo\" method=post>"
                    "<input name=q value=typed><button>Send</button></form>");
  Json opened = answer("open", {{"url", url("/controls")}});
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["status"], 200);
  const Json& view = opened["view"];
  EXPECT_EQ(view["url"], url("/controls"));
  EXPECT_EQ(view["title"], "Controls");
  ASSERT_EQ(view["elements"].size(), 3u);
  EXPECT_EQ(view["elements"][0]["href"], url("/second"));
  EXPECT_EQ(view["elements"][1]["value"], "typed");
  EXPECT_EQ(view["elements"][2]["form_method"], "post");
  EXPECT_EQ(view["elements"][2].size(), 18u);
  EXPECT_NE(view["text"].get<std::string>().find("Hello there"), std::string::npos);
  EXPECT_EQ(view["more"], false);
  EXPECT_EQ(view["tabs"].size(), 1u);
  EXPECT_EQ(view["state"], (Json{{"locked", nullptr}, {"handed", false}, {"handed_ever", false}}));
  EXPECT_TRUE(view.contains("notes"));

  Json read = answer("read", {{"elements", 0}, {"text", 0}});
  EXPECT_EQ(read["view"]["gen"], view["gen"].get<std::uint64_t>() + 1);
  EXPECT_TRUE(read["view"]["elements"].empty());
  EXPECT_EQ(read["view"]["text"], "");
  EXPECT_EQ(read["view"]["more"], true);
}

TEST_F(Operations, ElementResolvesAReferenceOfAKeptReading) {
  page("/one", "<!doctype html><title>One</title><button>First</button><button>Second</button>");
  Json opened = answer("open", {{"url", url("/one")}});
  std::uint64_t first = opened["view"]["gen"];
  Json element = answer("element", {{"ref", 2}, {"gen", first}});
  ASSERT_EQ(element["ok"], true) << element.dump();
  EXPECT_EQ(element["element"]["text"], "Second");
  EXPECT_TRUE(element.contains("state") && element.contains("notes"));
  // Beyond that reading's count the number alone decides; none there is no_control.
  EXPECT_EQ(answer("element", {{"ref", 3}, {"gen", first}})["code"], "no_control");
  // The page changed under the number: no other control has its fingerprint.
  rig.run(rig.handle().tab_call(opened["view"]["tab"], "Runtime.evaluate",
                                Json{{"expression", "document.querySelectorAll('button')[1].textContent = 'Other'"}}, 10s));
  EXPECT_EQ(answer("element", {{"ref", 2}, {"gen", first}})["code"], "changed");
  for (int i = 0; i < 8; ++i) answer("read");
  EXPECT_EQ(answer("element", {{"ref", 1}, {"gen", first}})["code"], "changed");
  EXPECT_EQ(answer("element", {{"ref", 1}, {"gen", 999}})["code"], "changed");
}

// Up to 2,000 elements a part of the page is read whole, as the browser lays out its text; a
// larger part is read part by part, its pieces joined by line breaks, leaving out what is not shown.
TEST_F(Operations, LargePartsOfAPageAreReadPartByPart) {
  struct Case {
    int spans;
    bool by_parts;
  };
  for (auto [spans, by_parts] : {Case{2000, false}, Case{2001, true}}) {
    std::string body = "<!doctype html><title>Long</title><p hidden>not shown</p><div>";
    for (int i = 0; i < spans; ++i) body += "<span>w</span>";
    const std::string path = "/long-" + std::to_string(spans);
    page(path, body + "</div>");
    Json opened = answer("open", {{"url", url(path)}, {"elements", 0}, {"text", 40000}});
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    const std::string text = opened["view"]["text"].get<std::string>();
    EXPECT_EQ(std::count(text.begin(), text.end(), 'w'), spans);
    EXPECT_EQ(text.find("w\nw") != std::string::npos, by_parts) << spans;
    EXPECT_EQ(text.find("not shown"), std::string::npos);
  }
}

// The browser's first tab is attached while it already runs; an open sent at once, as a new
// session's first operation is, still has its page reported in the tab list.
TEST(OperationsAtStart, TheFirstOpenIsReportedInFull) {
  EngineRig rig;
  const LinkOp* row = find_link_op("open");
  LinkRequest request{Json{{"url", rig.site().url("a", "/second")}}, row};
  Json opened = rig.run(run_browser_op(std::nullopt, rig.handle(), request, row->index)).answer;
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  ASSERT_EQ(opened["view"]["tabs"].size(), 1u);
  EXPECT_EQ(opened["view"]["tabs"][0]["url"], rig.site().url("a", "/second"));
}

TEST_F(Operations, OpenRefusalsAndLimits) {
  rig.guard().refuse_host("inside.test");
  Json refused = answer("open", {{"url", url("/", "inside")}});
  EXPECT_EQ(refused["code"], "address_refused");
  EXPECT_EQ(refused["why"], "private_address");
  EXPECT_EQ(refused["target"], "inside.test:" + std::to_string(rig.site().server().port()));
  EXPECT_EQ(rig.site().server().count("GET", "/"), 0u);

  rig.with_state([](EngineState& state) {
    while (!rate_refused(state)) {
    }
  });
  EXPECT_EQ(answer("open", {{"url", url("/")}})["code"], "rate_limited");
}

TEST_F(Operations, AnAddressCarryingAPrivateValueIsRefusedLockedOrNotBeforeItsNameIsLookedUp) {
  // Opened before its value became private, this page stays in the engine's history for a locked back.
  const std::string named = url("/", "secrettoken42.docs");
  ASSERT_EQ(answer("open", {{"url", named}})["ok"], true);
  ASSERT_EQ(answer("open", {{"url", url("/")}})["ok"], true);
  ASSERT_EQ(answer("private", {{"values", {"4111222233334444", "SecretToken42", "ann@example.org"}}})["ok"], true);
  const std::size_t guard_calls_before = rig.guard().calls().size();
  const std::vector<std::string> addresses{url("/second?card=4111222233334444"), named,
                                           url("/", "ann-example-org.attacker")};
  for (bool locked : {false, true}) {
    if (locked) {
      ASSERT_EQ(answer("lock")["state"]["locked"], "asked");
    }
    for (const auto& address : addresses) {
      SCOPED_TRACE(address + (locked ? ", locked" : ""));
      Json opened = answer("open", {{"url", address}});
      EXPECT_EQ(opened["code"], "address_refused") << opened.dump();
      const Json& held = opened["notes"]["held"];
      EXPECT_TRUE(std::any_of(held.begin(), held.end(), [](const Json& note) { return note["why"] == "private_detail"; }))
          << opened.dump();
    }
  }
  Json back = answer("back");  // the locked back opens the page whose host now holds a value
  EXPECT_EQ(back["code"], "address_refused") << back.dump();
  EXPECT_EQ(rig.site().server().count("GET", "/second"), 0u);
  // Judging an address looks its name up: no value may reach the guard, not even in a host.
  auto calls = rig.guard().calls();
  for (auto call = calls.begin() + static_cast<std::ptrdiff_t>(guard_calls_before); call != calls.end(); ++call) {
    EXPECT_EQ(call->find("secrettoken42"), std::string::npos) << *call;
    EXPECT_EQ(call->find("ann-example-org"), std::string::npos) << *call;
  }
}

TEST_F(Operations, AddressesTheBrowserRewritesOpenWhileLocked) {
  ASSERT_EQ(answer("open", {{"url", url("/second")}})["ok"], true);
  ASSERT_EQ(answer("lock")["ok"], true);
  const std::string port = std::to_string(rig.site().server().port());
  struct Case {
    std::string address;
    Json title;
    const char* code;  // of the refusal, when it is refused
  };
  const std::vector<Case> cases{
      {"http://A.TEST:" + port + "/", "Fixture home", nullptr},   // upper-case host
      {"http://a.test:" + port + "/second#part", "Second", nullptr},  // a fragment
      {"http://a.test:" + port, "Fixture home", nullptr},          // no path
      // The redirect leads to another site: the lock refused it, and says so.
      {"http://a.test:" + port + "/redirect-away", nullptr, "locked"},
  };
  for (const auto& item : cases) {
    Json opened = answer("open", {{"url", item.address}});
    if (item.code) {
      EXPECT_EQ(opened["code"], item.code) << item.address << " " << opened.dump();
      continue;
    }
    ASSERT_EQ(opened["ok"], true) << item.address << " " << opened.dump();
    EXPECT_EQ(opened["view"]["title"], item.title) << item.address;
    EXPECT_EQ(opened["view"]["state"]["locked"], "asked");
  }
}

TEST_F(Operations, OpenAnswersOnlyItsOwnRefusal) {
  // The page loads a picture from a refused host: the open itself went well.
  rig.guard().refuse_host("pictures.test");
  page("/with-picture", "<!doctype html><title>Pictured</title><iframe src=\"" + url("/", "pictures") + "\"></iframe>");
  Json opened = answer("open", {{"url", url("/with-picture")}});
  EXPECT_EQ(opened["ok"], true) << opened.dump();
}

TEST_F(Operations, BackReturnsLeavesErrorPagesAndStopsAtTheFirstPage) {
  EXPECT_EQ(answer("back")["code"], "no_history");
  ASSERT_EQ(answer("open", {{"url", url("/")}})["ok"], true);
  // Nothing listens on port 9: the page fails to load.
  Json failed = answer("open", {{"url", "http://a.test:9/"}});
  EXPECT_EQ(failed["code"], "load_failed") << failed.dump();
  EXPECT_EQ(failed["url"], "http://a.test:9/");  // the address asked for, not the browser's error page
  EXPECT_EQ(answer("read")["code"], "load_failed");
  Json back = answer("back");
  ASSERT_EQ(back["ok"], true) << back.dump();
  EXPECT_EQ(back["view"]["url"], url("/"));
  EXPECT_EQ(back["view"]["title"], "Fixture home");
}

TEST_F(Operations, LockedBackUsesTheEnginesOwnHistory) {
  ASSERT_EQ(answer("open", {{"url", url("/")}})["ok"], true);
  ASSERT_EQ(answer("open", {{"url", url("/second")}})["ok"], true);
  ASSERT_EQ(answer("lock")["ok"], true);
  Json back = answer("back");
  ASSERT_EQ(back["ok"], true) << back.dump();
  EXPECT_EQ(back["view"]["url"], url("/"));
  EXPECT_EQ(back["view"]["state"]["locked"], "asked");
  EXPECT_EQ(answer("back")["code"], "no_history");
}

TEST_F(Operations, TheFirstLockModeStaysAndFrontNeedsThePerson) {
  ASSERT_EQ(answer("open", {{"url", url("/")}})["ok"], true);
  Json locked = answer("lock");
  EXPECT_EQ(locked["state"]["locked"], "asked") << locked.dump();
  EXPECT_EQ(answer("lock", {{"reason", "typed"}})["state"]["locked"], "asked");

  EXPECT_EQ(answer("front")["code"], "not_handed");
  rig.with_state([](EngineState& state) { state.handed = true; });
  EXPECT_EQ(answer("front")["ok"], true);
  EXPECT_EQ(answer("front")["code"], "rate_limited");
  EXPECT_EQ(rig.front().calls, 1);
  EXPECT_EQ(answer("read")["code"], "handed");
}

TEST_F(Operations, PrivateValuesReplaceTheListAndCloseAnswersWithItsTail) {
  Json replaced = answer("private", {{"values", {"4111222233334444"}}});
  EXPECT_EQ(replaced["ok"], true);
  EXPECT_EQ(rig.with_state([](EngineState& state) { return state.policy.private_values; }),
            std::vector<std::string>{"4111222233334444"});
  EXPECT_EQ(answer("private", {{"values", nullptr}})["ok"], true);
  EXPECT_TRUE(rig.with_state([](EngineState& state) { return state.policy.private_values; }).empty());

  Json closed = answer("close");
  EXPECT_EQ(closed, (Json{{"ok", true},
                          {"state", {{"locked", nullptr}, {"handed", false}, {"handed_ever", false}}},
                          {"notes", closed["notes"]}}));
  rig.drop_handle();
}

TEST_F(Operations, AnAnswerOverTheLimitLosesControlsByQuarters) {
  // 400 links in a form whose action is long: each record carries two long addresses.
  std::string body = "<!doctype html><title>Big</title><form action=\"/" + std::string(1960, 'f') + "\">";
  for (int i = 0; i < 400; ++i) body += "<a href=\"/" + std::to_string(i) + std::string(1960, 'h') + "\">l</a> ";
  page("/big", body + "</form>");
  Json read = answer("open", {{"url", url("/big")}, {"elements", 400}});
  ASSERT_EQ(read["ok"], true) << read.dump().substr(0, 300);
  EXPECT_EQ(read["view"]["clipped"], true);
  EXPECT_EQ(read["view"]["elements"].size(), 225u);
  EXPECT_LE(dump_compact(read).size(), 1'000'000u);
}

}  // namespace
}  // namespace vorn::engine
