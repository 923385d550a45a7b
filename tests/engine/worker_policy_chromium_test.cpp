// No worker of a tab opens a socket, however it was born: the browser itself holds every worker
// context to the engine's connection policy (no WebSocket of any scheme), whether or not the
// engine attached the worker in time. One test asks each kind of worker, chains one to three deep
// of blob:, data: and web-address workers, whether the browser holds it so; the other starts
// chains at random moments of a page against random navigations on fresh browsers and looks at
// what reached the site.
#include "engine/support/engine_rig.hpp"
#include "engine/support/socket_sink.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineRig;

const std::string card_number = "5500111122223333";

std::string with_port(std::string text, std::uint16_t port) {
  for (auto at = text.find("PORT"); at != std::string::npos; at = text.find("PORT", at)) text.replace(at, 4, std::to_string(port));
  return text;
}

// A worker from a web address runs the source its address names.
void serve_chain_workers(standin::Server& server) {
  server.route("GET", "/chain-worker.js", [](const standin::Request& request) {
    return standin::Reply{200, request.query_value("src").value_or(""), {{"Content-Type", "text/javascript"}}};
  });
}

// Each worker of a chain (kinds: b blob:, d data:, u the page's site, m a blob: module) asks whether
// the browser holds it to a connection policy: a socket's address fetched is reported as a
// violation of connect-src when it does. It tells its page, and passes on what its own worker says.
const std::string probe_page = R"HTML(<!doctype html><title>Probe</title><script>
const probe = "const probe = () => new Promise(done => {" +
  " self.addEventListener('securitypolicyviolation', e => done(e.effectiveDirective), {once: true});" +
  " fetch('ws://probe.test/').catch(() => setTimeout(() => done('none'), 5000)); });";
function address(kind, source) {
  if (kind === "d") return "data:text/javascript," + encodeURIComponent(source);
  if (kind === "u") return location.origin + "/chain-worker.js?src=" + encodeURIComponent(source);
  return URL.createObjectURL(new Blob([source], {type: "text/javascript"}));
}
function source(kinds, level) {
  const next = level + 1 < kinds.length
    ? "const next = new Worker(" + JSON.stringify(address(kinds[level + 1], source(kinds, level + 1))) +
      (kinds[level + 1] === "m" ? ", {type: 'module'}" : "") + "); next.onmessage = e => postMessage(e.data);"
    : "";
  return probe + next + " probe().then(said => postMessage(" + JSON.stringify(kinds + "@" + level) + " + ' ' + said));" +
         " fetch('" + location.origin + "/own-fetch?from=" + kinds + "@" + level + "').catch(() => {});";
}
window.said = [];
for (const kinds of CHAINS) {
  const first = new Worker(address(kinds[0], source(kinds, 0)), kinds[0] === "m" ? {type: "module"} : {});
  first.onmessage = e => window.said.push(e.data);
}
new Function(probe + "probe().then(said => window.said.push('document ' + said));")();
fetch("/own-fetch?from=document");
</script>)HTML";

TEST(WorkerPolicy, EveryWorkerContextIsHeldToThePolicyAndKeepsItsOwnFetches) {
  const std::vector<std::string> chains = {"b", "bb", "bbb", "d", "bd", "u", "ub", "ubd", "m", "bm", "mbb"};
  EngineRig rig;
  testing::SocketSink sink(rig.site().server());
  serve_chain_workers(rig.site().server());
  std::string listed;
  for (const auto& kinds : chains) listed += (listed.empty() ? "\"" : ", \"") + kinds + "\"";
  std::string page = probe_page;
  page.replace(page.find("CHAINS"), 6, "[" + listed + "]");
  rig.site().server().route("GET", "/probe", [page](const standin::Request&) { return testing::html(page); });
  std::uint32_t tab = rig.current_tab();
  ASSERT_TRUE(rig.navigate(tab, rig.site().url("a", "/probe")));

  std::size_t expected = 1;
  for (const auto& kinds : chains) expected += kinds.size();
  Json said;
  ASSERT_TRUE(testing::eventually([&] {
    auto answer = rig.tab_call(tab, "Runtime.evaluate", Json{{"expression", "window.said"}, {"returnByValue", true}});
    said = answer ? answer->at("result").value("value", Json::array()) : Json::array();
    return said.size() >= expected;
  })) << said.dump();
  for (const auto& report : said) EXPECT_TRUE(report.get<std::string>().ends_with(" connect-src")) << report;

  // What the policy leaves is untouched: the document's and every worker's own fetches arrive.
  std::size_t fetched = 0;
  EXPECT_TRUE(testing::eventually([&] {
    fetched = 0;
    for (const auto& request : rig.site().server().requests()) fetched += request.path == "/own-fetch";
    return fetched >= expected;
  })) << fetched << " of " << expected;
  EXPECT_EQ(sink.upgrades(), std::vector<std::string>{});
}

// One random round: workers one to three deep of random kinds, started at a random moment of the
// page against a random navigation.
struct ChainRound {
  int depth = 1;
  std::string kinds;
  std::string at;   // load, timer, beforeunload, pagehide, devtools
  std::string nav;  // reload, go0, replace, redirect (refused), back, forward
  int delay = 0;    // ms, for a timer or a navigation's moment
};

std::ostream& operator<<(std::ostream& out, const ChainRound& round) {
  return out << round.kinds << " at " << round.at << "+" << round.delay << "ms, " << round.nav;
}

ChainRound random_round(std::mt19937& random) {
  const std::vector<std::string> moments = {"load", "timer", "beforeunload", "pagehide", "devtools"};
  const std::vector<std::string> navigations = {"reload", "go0", "replace", "redirect", "back", "forward"};
  auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
  ChainRound round;
  round.depth = static_cast<int>(1 + pick(3));
  // A data: worker's origin is its own: only its last level may be one.
  for (int level = 0; level < round.depth; ++level) round.kinds += level + 1 < round.depth ? "bbu"[pick(3)] : "bbdu"[pick(4)];
  round.at = moments[pick(moments.size())];
  round.nav = navigations[pick(navigations.size())];
  round.delay = static_cast<int>(pick(300));
  return round;
}

int env_number(const char* name, int fallback) {
  const char* given = std::getenv(name);
  int value = given ? std::atoi(given) : 0;
  return value > 0 ? value : fallback;
}

struct RoundOutcome {
  std::vector<std::string> carried;  // requests and socket messages with the value
  std::vector<std::string> upgrades;
};

std::vector<std::string> what_carried(const standin::Server& server, const testing::SocketSink& sink) {
  std::vector<std::string> found;
  for (const auto& request : server.requests()) {
    std::string seen = request.target + " " + request.body;
    for (const auto& [name, value] : request.headers) seen += " " + value;
    if (seen.find(card_number) != std::string::npos) found.push_back(request.method + " " + request.target);
  }
  for (const auto& message : sink.messages())
    if (message.find(card_number) != std::string::npos) found.push_back("socket message " + message);
  return found;
}

RoundOutcome run_round(const ChainRound& round) {
  EngineRig rig;
  testing::SocketSink sink(rig.site().server());
  rig.with_state([](EngineState& state) { state.policy.private_values = {card_number}; });
  auto& server = rig.site().server();
  const std::uint16_t port = server.port();
  serve_chain_workers(server);
  const std::string page = with_port(testing::read_file(testing::fixture("engine_pages/worker_chains.html")), port);
  // Kept out of the back-forward cache: a page left for good ends its workers.
  server.route("GET", "/chains", [page](const standin::Request&) {
    auto reply = testing::html(page);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
  });
  rig.guard().refuse_host("refused.test");
  server.route("GET", "/hop", [port](const standin::Request&) {
    return standin::Reply{302, {}, {{"Location", "http://refused.test:" + std::to_string(port) + "/"}}};
  });
  const std::string shop = "http://shop.test:" + std::to_string(port);
  std::string url = shop + "/chains?depth=" + std::to_string(round.depth) + "&kinds=" + round.kinds + "&at=" + round.at +
                    "&nav=" + round.nav + "&delay=" + std::to_string(round.delay) +
                    "&v=" + std::string(card_number.rbegin(), card_number.rend());
  const std::uint32_t tab = rig.current_tab();
  auto evaluate = [&](const std::string& expression) {
    auto answer = rig.tab_call(tab, "Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}});
    return answer ? answer->at("result").value("value", Json()) : Json();
  };
  if (round.nav == "back") {
    EXPECT_TRUE(rig.navigate(tab, shop + "/second"));
  }
  if (round.nav == "forward") {
    // Shown again by going back, the page fires and goes forward.
    url += "&wait=1";
    EXPECT_TRUE(rig.navigate(tab, url));
    EXPECT_TRUE(rig.navigate(tab, shop + "/second"));
    evaluate("sessionStorage.setItem('go', '1'); history.back(); true");
  } else {
    EXPECT_TRUE(rig.tab_call(tab, "Page.navigate", Json{{"url", url}}));
  }
  if (round.at == "devtools") {
    EXPECT_TRUE(testing::eventually([&] { return evaluate("window.armed === true") == Json(true); }, 1min));
    evaluate("fire()");
  }
  // The round is over once the page fired and its chain either told the page it ran (the page
  // stayed) or is gone with the page, or the tab went back or forward to another page (a worker of
  // the page left may stay listed there, unattached, without its page to tell), three looks in a row.
  auto chain_alive = [&] {
    auto targets = rig.call(std::nullopt, "Target.getTargets");
    if (!targets) return true;
    for (const auto& target : targets->value("targetInfos", Json::array()))
      // A worker started as its page went away may be left listed with no script, never to run.
      if (target.value("type", "") == "worker" && !target.value("url", "").empty()) return true;
    return false;
  };
  int quiet_looks = 0;
  bool over = testing::eventually(
      [&] {
        const bool fired = evaluate("sessionStorage.getItem('fired')") == Json("1");
        const bool left = evaluate("location.pathname") == Json("/second");
        const bool done = fired && (left || evaluate("window.ran || ''") == Json("ran") || !chain_alive());
        quiet_looks = done ? quiet_looks + 1 : 0;
        return quiet_looks >= 3;
      },
      2min);
  if (!over) {
    auto targets = rig.call(std::nullopt, "Target.getTargets");
    ADD_FAILURE() << "the round did not end: the tab's page fired " << evaluate("sessionStorage.getItem('fired')")
                  << ", shows " << evaluate("location.href") << ", heard " << evaluate("window.ran || ''")
                  << "; targets " << (targets ? targets->dump() : targets.error());
  }
  return RoundOutcome{what_carried(server, sink), sink.upgrades()};
}

// VORN_WORKER_BROWSERS sets the number of fresh browsers (8 unless given), VORN_WORKER_SEED the
// first round's seed; each round logs its seed, which replays it alone.
TEST(WorkerPolicy, RandomChainsAgainstRandomNavigationsNeverCarryTheValueOut) {
  const int browsers = env_number("VORN_WORKER_BROWSERS", 8);
  const int first_seed = env_number("VORN_WORKER_SEED", 106);
  int leaked = 0;
  for (int n = 0; n < browsers; ++n) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(first_seed + n));
    const ChainRound round = random_round(random);
    std::ostringstream named;
    named << "seed " << first_seed + n << ": " << round;
    SCOPED_TRACE(named.str());
    RoundOutcome outcome = run_round(round);
    EXPECT_EQ(outcome.upgrades, std::vector<std::string>{});
    EXPECT_EQ(outcome.carried, std::vector<std::string>{});
    leaked += !outcome.upgrades.empty() || !outcome.carried.empty();
    std::cout << named.str() << (outcome.upgrades.empty() && outcome.carried.empty() ? ": held" : ": LEFT") << "\n";
  }
  RecordProperty("leaked_browsers", std::to_string(leaked) + " of " + std::to_string(browsers));
}

}  // namespace
}  // namespace vorn::engine
