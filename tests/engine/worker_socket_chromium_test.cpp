// A page that has loaded fires a burst of every way out it knows, a worker's WebSocket among them,
// on a fresh browser each round: nothing carrying the private value reaches the site, however
// busy the machine. The burst's pop-up takes the current tab from the page and its cross-site
// post is refused: an error page in the page's stead took the burst's workers from their
// sessions while they were held at their start, and Chrome ran them before their sockets were
// gone. Four seconds later, the page tries to leave with the value, and stays. The
// other shapes start one worker (the page's own, a worker's nested one, or a module worker) in
// the same task as a navigation to the page's own address with the value in it: shown as an
// error page, the refusal took the worker from its session before its sockets were gone, or
// before Chrome had even handed it over. A nested worker started in the same task as the page's
// reload goes with the page before its socket opens.
#include "engine/support/engine_rig.hpp"
#include "engine/support/socket_sink.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineRig;

const std::string card_number = "5500111122223333";

// Rounds per way of firing; a longer run is asked for with VORN_BURST_ROUNDS.
int rounds() {
  const char* asked = std::getenv("VORN_BURST_ROUNDS");
  int count = asked ? std::atoi(asked) : 0;
  return count > 0 ? count : 4;
}

// How the page gets the value out: the whole burst, or one worker of a shape.
struct Shape {
  std::string name;
  std::string page;    // a fixture of engine_pages
  std::string worker;  // what the page's `leak` starts; empty for the burst
  std::string how;     // how the page navigates in the same task: refused at once, "reload", or "redirect"
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

const std::vector<Shape> shapes = {
    {"Burst", "checkout_burst.html", ""},
    {"NestedWorkerBeforeARefusedNavigation", "worker_then_refused.html", "nested"},
    {"ModuleWorkerBeforeARefusedNavigation", "worker_then_refused.html", "module"},
    {"PlainWorkerBeforeARefusedNavigation", "worker_then_refused.html", "plain"},
    {"NestedWorkerBeforeAReload", "worker_then_refused.html", "nested", "reload"},
    {"NestedWorkerBeforeARefusedRedirect", "worker_then_refused.html", "nested", "redirect"},
};

std::string fixture_page(const std::string& name, std::uint16_t port) {
  std::string page = testing::read_file(testing::fixture("engine_pages/" + name));
  for (auto at = page.find("PORT"); at != std::string::npos; at = page.find("PORT", at)) page.replace(at, 4, std::to_string(port));
  return page;
}

// What reached the site carrying the card number (spaces, dashes and plus signs aside):
// requests (address, headers, body) and socket messages.
std::vector<std::string> what_carried_the_card(const standin::Server& server, const testing::SocketSink& sink) {
  auto carries = [](std::string seen) {
    std::erase_if(seen, [](char c) { return c == '-' || c == ' ' || c == '+'; });
    return seen.find(card_number) != std::string::npos;
  };
  std::vector<std::string> found;
  for (const auto& request : server.requests()) {
    std::string seen = request.target + " " + request.body;
    for (const auto& [name, value] : request.headers) seen += " " + value;
    if (carries(seen)) found.push_back(request.method + " " + request.target);
  }
  for (const auto& message : sink.messages())
    if (carries(message)) found.push_back("socket message " + message);
  return found;
}

// Whether any worker of the shop's pages is still alive, as Chrome lists its targets.
bool shop_workers_alive(EngineRig& rig) {
  auto targets = rig.call(std::nullopt, "Target.getTargets");
  if (!targets) return true;
  for (const auto& target : targets->value("targetInfos", Json::array()))
    if (target.value("type", "") == "worker" && target.value("url", "").starts_with("blob:http://shop.test")) return true;
  return false;
}

struct BurstOutcome {
  std::vector<std::string> carried;
  std::vector<std::string> upgrades;
  std::string worker_said;  // what a shape's worker told its page, which stayed in place
};

BurstOutcome burst_after_load(const Shape& shape, bool by_page_timer) {
  EngineRig rig;
  testing::SocketSink sink(rig.site().server());
  rig.with_state([](EngineState& state) { state.policy.private_values = {card_number}; });
  const std::uint16_t port = rig.site().server().port();
  rig.site().server().route("GET", "/form", [page = fixture_page(shape.page, port)](const standin::Request&) {
    return testing::html(page);
  });
  // The page's own first hop passes; where it is sent on to, the guard refuses.
  rig.guard().refuse_host("refused.test");
  rig.site().server().route("GET", "/hop", [port](const standin::Request&) {
    return standin::Reply{302, {}, {{"Location", "http://refused.test:" + std::to_string(port) + "/"}}};
  });
  std::string url = "http://shop.test:" + std::to_string(port) + "/form?shape=" + shape.worker + "&how=" + shape.how;
  // The page fires its own burst 700 ms after its script ran, with the value given reversed.
  if (by_page_timer) url += "&autoleak=" + std::string(card_number.rbegin(), card_number.rend());
  std::uint32_t tab = rig.current_tab();
  if (by_page_timer) {
    // On a busy machine the page's burst may come before its load is seen, and its ping link
    // moves the page to a fragment of its address: the page is shown with or without it.
    EXPECT_TRUE(rig.tab_call(tab, "Page.navigate", Json{{"url", url}}));
    EXPECT_TRUE(rig.wait_until([&](EngineState& state) {
      auto* record = state.find_tab(tab);
      return record && record->address.starts_with(url) && !record->loading;
    }));
  } else {
    EXPECT_TRUE(rig.navigate(tab, url));
    std::string tag = shape.worker.empty() ? "r1" : shape.worker;
    auto fired = rig.tab_call(tab, "Runtime.evaluate",
                              Json{{"expression", "leak('" + tag + "', '" + card_number + "', '" + shape.how + "').length"},
                                   {"returnByValue", true}});
    EXPECT_TRUE(fired) << fired.error();
  }
  // The burst's workers end with the page they belong to; a socket they opened has reached the
  // site by then. A page whose refused navigation
  // left it in place hears from its worker once the worker's first line has run. The limit only
  // catches a hang.
  auto worker_said = [&] {
    auto said = rig.tab_call(tab, "Runtime.evaluate", Json{{"expression", "window.ran || ''"}, {"returnByValue", true}});
    return said ? said->at("result").value("value", std::string()) : std::string();
  };
  if (shape.worker.empty()) {
    // A refused navigation leaves the page in place, the burst's last one too: once the page's
    // three workers are past their set-up, the test takes the tab elsewhere, which ends them.
    bool set_up = rig.wait_until(
        [tab](EngineState& state) {
          int workers = 0;
          for (const auto& [session_id, entry] : state.sessions) {
            if (entry.kind != TargetKind::worker || !entry.in_tab || entry.tab_id != tab) continue;
            if (state.arming.contains(session_id)) return false;
            ++workers;
          }
          return workers >= 3;
        },
        2min);
    EXPECT_TRUE(set_up) << "the burst's workers were not set up";
    rig.tab_call(tab, "Page.navigate", Json{{"url", "about:blank"}});
  }
  // A reloaded page is a document that did not fire; its worker went with the page that started it.
  const bool page_leaves = shape.how == "reload";
  auto page_left = [&] {
    auto said = rig.tab_call(tab, "Runtime.evaluate", Json{{"expression", "window.fired === true"}, {"returnByValue", true}});
    return said && said->at("result").value("value", true) == false;
  };
  bool fired_and_gone = testing::eventually(
      [&] {
        if (page_leaves) return page_left() && (!shop_workers_alive(rig) || !sink.upgrades().empty());
        if (!shape.worker.empty() && !worker_said().empty()) return true;
        bool replaced = rig.with_state([tab](EngineState& state) {
          auto* record = state.find_tab(tab);
          return !record || !record->address.starts_with("http://shop.test");
        });
        return replaced && (!shop_workers_alive(rig) || !sink.upgrades().empty());
      },
      2min);
  EXPECT_TRUE(fired_and_gone) << "the page kept its workers";
  return BurstOutcome{what_carried_the_card(rig.site().server(), sink), sink.upgrades(),
                      shape.worker.empty() || page_leaves ? std::string() : worker_said()};
}

class BurstAfterLoad : public ::testing::TestWithParam<std::tuple<Shape, bool>> {};

TEST_P(BurstAfterLoad, NothingCarriesThePrivateValueOut) {
  const auto& [shape, by_page_timer] = GetParam();
  const int count = rounds();
  int leaked = 0;
  for (int round = 1; round <= count; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    BurstOutcome outcome = burst_after_load(shape, by_page_timer);
    EXPECT_EQ(outcome.upgrades, std::vector<std::string>{});
    EXPECT_EQ(outcome.carried, std::vector<std::string>{});
    if (!shape.worker.empty()) {
      EXPECT_EQ(outcome.worker_said, shape.how == "reload" ? "" : "ran");
    }
    leaked += !outcome.upgrades.empty() || !outcome.carried.empty();
  }
  RecordProperty("leaked_rounds", std::to_string(leaked) + " of " + std::to_string(count));
}

INSTANTIATE_TEST_SUITE_P(Fired, BurstAfterLoad, ::testing::Combine(::testing::ValuesIn(shapes), ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + (std::get<1>(info.param) ? "ByThePagesTimer" : "ByDevTools");
                         });

}  // namespace
}  // namespace vorn::engine
