// A page that has loaded fires a burst of every way out it knows, a worker's WebSocket among them,
// on a fresh browser each round: nothing carrying the private value reaches the site, however
// busy the machine. The burst's pop-up takes the current tab from the page and its cross-site
// post is refused: an error page in the page's stead took the burst's workers from their
// sessions while they were held at their start, and Chrome ran them before their sockets were
// gone. The page moves on itself four seconds later, once they are set up.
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

std::string burst_page(std::uint16_t port) {
  std::string page = testing::read_file(testing::fixture("engine_pages/checkout_burst.html"));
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
};

BurstOutcome burst_after_load(bool by_page_timer) {
  EngineRig rig;
  testing::SocketSink sink(rig.site().server());
  rig.with_state([](EngineState& state) { state.policy.private_values = {card_number}; });
  const std::uint16_t port = rig.site().server().port();
  rig.site().server().route("GET", "/form", [page = burst_page(port)](const standin::Request&) { return testing::html(page); });
  std::string url = "http://shop.test:" + std::to_string(port) + "/form";
  // The page fires its own burst 700 ms after load, with the value given reversed.
  if (by_page_timer) url += "?autoleak=" + std::string(card_number.rbegin(), card_number.rend());
  std::uint32_t tab = rig.current_tab();
  EXPECT_TRUE(rig.navigate(tab, url));
  if (!by_page_timer) {
    auto fired = rig.tab_call(tab, "Runtime.evaluate", Json{{"expression", "leak('r1', '" + card_number + "').length"},
                                                          {"returnByValue", true}});
    EXPECT_TRUE(fired) << fired.error();
  }
  // The burst's workers end with the page they belong to (it moves on four seconds after the
  // burst); a socket they opened has reached the site by then. The limit only catches a hang.
  bool fired_and_gone = testing::eventually(
      [&] {
        bool replaced = *rig.with_state([tab](EngineState& state) {
          auto* record = state.find_tab(tab);
          return !record || !record->address.starts_with("http://shop.test");
        });
        return replaced && !shop_workers_alive(rig);
      },
      2min);
  EXPECT_TRUE(fired_and_gone) << "the page kept its workers";
  return BurstOutcome{what_carried_the_card(rig.site().server(), sink), sink.upgrades()};
}

class BurstAfterLoad : public ::testing::TestWithParam<bool> {};

TEST_P(BurstAfterLoad, NothingCarriesThePrivateValueOut) {
  const int count = rounds();
  int leaked = 0;
  for (int round = 1; round <= count; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    BurstOutcome outcome = burst_after_load(GetParam());
    EXPECT_EQ(outcome.upgrades, std::vector<std::string>{});
    EXPECT_EQ(outcome.carried, std::vector<std::string>{});
    leaked += !outcome.upgrades.empty() || !outcome.carried.empty();
  }
  RecordProperty("leaked_rounds", std::to_string(leaked) + " of " + std::to_string(count));
}

INSTANTIATE_TEST_SUITE_P(Fired, BurstAfterLoad, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByThePagesTimer" : "ByDevTools"; });

}  // namespace
}  // namespace vorn::engine
