/*
 * These tests check which hosts, ports and resolved addresses the guard rules let through, and the
 * exact refusal text for the rest. Most go through RulesFixture, which joins the rules to a table
 * of made-up lookups, a clock moved by hand and an editable list of own networks, so outcomes hang
 * on neither real time nor the real network. A check is a coroutine, run to its answer on an event
 * loop local to the call. Later tests use the real resolver and the computer's real network list,
 * and run many checks at once on a thread pool.
 */
#include "browserhost/guard_rules.hpp"

#include "guard/guard_doubles.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <fstream>
#include <sstream>

namespace vorn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeGuardClock;
using testing::TableResolver;

// The rules' loader captures `this`, so a fixture must stay where it was built. The members it
// reads are declared before `rules` and so outlive it.
struct RulesFixture {
  std::shared_ptr<FakeGuardClock> clock = std::make_shared<FakeGuardClock>();
  std::vector<OwnNetwork> networks = {
      {asio::ip::make_address("192.168.1.5"), 24},
      {asio::ip::make_address("203.0.114.7"), 24},
      {asio::ip::make_address("2a01:4f8::1"), 64},
  };
  int network_loads = 0;
  GuardRules rules{GuardRulesSettings{
      std::make_shared<TableResolver>(std::map<std::string, std::vector<std::string>>{
          {"shop.example", {"93.184.216.34", "2606:2800:220:1::1", "93.184.216.34"}},
          {"mixed.example", {"93.184.216.34", "10.0.0.1"}},
          {"empty.example", {}},
          {"wifi.example", {"192.168.1.20"}},
          {"lan-public.example", {"203.0.114.9"}},
          {"lan-v6.example", {"2a01:4f8::abcd"}},
          {"local.example.com", {"93.184.216.34"}},
          {"xgvt1.com", {"93.184.216.34"}},
      }),
      clock, 50ms, GuardMode::open, [this] {
        ++network_loads;
        return networks;
      }}};

  // Loads the list once up front, so tests counting loads start from 1.
  RulesFixture() { rules.refresh_own_networks(); }

  GuardCheck check(const std::string& host, std::uint32_t port = 443) {
    asio::io_context io;
    GuardCheck result;
    // An exception thrown in the check is dropped here, and the answer is then a default-made
    // GuardCheck.
    asio::co_spawn(io, rules.check(host, port), [&](std::exception_ptr, GuardCheck answer) {
      result = std::move(answer);
      // Ends run() as soon as the answer is in, without waiting for other work still queued on the
      // loop.
      io.stop();
    });
    io.run();
    return result;
  }
  // "" when allowed.
  std::string refusal_of(const std::string& host, std::uint32_t port = 443) {
    GuardCheck result = check(host, port);
    return result ? "" : result.error();
  }
};

TEST(GuardRules, AllowsOrRefusesTargets) {
  RulesFixture f;
  struct Case {
    std::string host;
    std::uint32_t port;
    std::string refusal;
  };
  // The near misses matter as much as the hits: "xgvt1.com" passes though "dl.gvt1.com" doesn't,
  // so endings match on whole labels. One private address spoils a mixed answer, and an empty
  // answer is refused too. "wifi.example" lies in an own network, yet gets the private-address
  // text, which therefore takes precedence.
  std::vector<Case> cases = {
      {"...", 443, "missing host"},
      {"[]", 443, "missing host"},
      {"LOCALHOST.", 443, "internal hosts are not allowed"},
      {"printer.local", 80, "internal hosts are not allowed"},
      {"metadata.google.internal", 80, "internal hosts are not allowed"},
      {"local.example.com", 443, ""},
      {"shop.example", 8080, "port 8080 isn't a web port"},
      {"update.googleapis.com", 443, "the browser's own background services are not allowed"},
      {"dl.gvt1.com", 443, "the browser's own background services are not allowed"},
      {std::string(browser_sign_in_host), 443, "the browser's own background services are not allowed"},
      {"xgvt1.com", 443, ""},
      {"nowhere.example", 443, "host does not resolve"},
      {"slow.test", 443, "host does not resolve"},
      {"empty.example", 443, "private and internal network addresses are not allowed"},
      {"mixed.example", 443, "private and internal network addresses are not allowed"},
      {"wifi.example", 443, "private and internal network addresses are not allowed"},
      {"lan-public.example", 443, "addresses on this computer's own network are not allowed"},
      {"lan-v6.example", 443, "addresses on this computer's own network are not allowed"},
      {"::ffff:203.0.114.9", 443, "addresses on this computer's own network are not allowed"},
  };
  // Literal addresses are judged without a lookup (the resolver knows none of them).
  for (std::string refused : {"10.0.0.1", "100.64.0.1", "169.254.1.1", "224.0.0.1", "192.0.0.1", "127.0.0.1",
                              "255.255.255.255", "[::1]", "::ffff:10.0.0.1", "2002:a00:1::", "64:ff9b::808:808",
                              "2001:db8::1", "fe80::1", "fc00::1", "3fff::1", "ff02::1", "::", "100::1"})
    cases.push_back({refused, 443, "private and internal network addresses are not allowed"});
  // Numeric forms are read as browsers read them, never looked up as names.
  for (std::string numeric : {"0x7f00002a", "127.1", "0177.0.0.1", "2130706474", "0x0a.1"})
    cases.push_back({numeric, 443, "private and internal network addresses are not allowed"});
  // A last part above 255 makes the whole host invalid instead of turning it into a name to look
  // up.
  cases.push_back({"1.2.3.256", 443, "missing host"});
  cases.push_back({"0x8.0x8.0x8.0x8", 80, ""});
  for (std::string allowed : {"192.0.0.9", "8.8.8.8", "2001:4:112::1", "[2606:4700::1111]", "2002:808:808::"})
    cases.push_back({allowed, 80, ""});
  for (const auto& c : cases) EXPECT_EQ(f.refusal_of(c.host, c.port), c.refusal) << c.host << ":" << c.port;
}

TEST(GuardRules, AnswersEachAddressOnceInOrder) {
  RulesFixture f;
  EXPECT_EQ(f.check("Shop.Example.", 443),
            (GuardCheck{std::vector{asio::ip::make_address("93.184.216.34"), asio::ip::make_address("2606:2800:220:1::1")}}));
}

TEST(GuardRules, ModesAndTheLockWindow) {
  RulesFixture f;
  f.rules.close();
  EXPECT_EQ(f.refusal_of("shop.example"), "the browser is closed");
  // The port is judged before the mode.
  EXPECT_EQ(f.refusal_of("shop.example", 8443), "port 8443 isn't a web port");
  // lock() returns true here although the mode stays closed, so its result alone doesn't tell that
  // the page is locked.
  EXPECT_TRUE(f.rules.lock());
  EXPECT_EQ(f.rules.mode(), GuardMode::closed);

  f.rules.open();
  EXPECT_TRUE(f.rules.lock());
  EXPECT_EQ(f.rules.mode(), GuardMode::locked);
  const std::string locked = "the page is locked: nothing it didn't ask for in an allowed request connects";
  EXPECT_EQ(f.refusal_of("shop.example"), locked);
  // The allowance is stored under the same normalised name that checks use, and for this port
  // only: port 80 stays locked below.
  f.rules.allow("SHOP.example.", 443);
  f.clock->advance(60s);
  EXPECT_EQ(f.refusal_of("shop.example"), "");
  EXPECT_EQ(f.refusal_of("shop.example", 80), locked);
  // At exactly 60 s the allowance still held; at 60.1 s it is gone, so the check made in between
  // didn't renew it.
  f.clock->advance(100ms);
  EXPECT_EQ(f.refusal_of("shop.example"), locked);

  f.rules.set_handed(true);
  EXPECT_EQ(f.rules.mode(), GuardMode::open);
  EXPECT_TRUE(f.rules.handed());
  // Taking the page back doesn't restore the lock that handing it over lifted.
  f.rules.set_handed(false);
  EXPECT_EQ(f.rules.mode(), GuardMode::open);
}

TEST(GuardRules, AllowancesKeepTheNewest512) {
  RulesFixture f;
  f.rules.lock();
  // One more than the limit. The clock moves 513 ms in total, far below an allowance's 60 s, so
  // only the count can push out site0.
  for (int i = 0; i < 513; ++i) {
    f.rules.allow("site" + std::to_string(i) + ".example", 443);
    f.clock->advance(1ms);
  }
  // Only the names the resolver knows can pass all the way, so look at the lock's verdict alone.
  auto lock_verdict = [&](const std::string& host) {
    std::string refusal = f.refusal_of(host);
    return refusal == "the page is locked: nothing it didn't ask for in an allowed request connects";
  };
  EXPECT_TRUE(lock_verdict("site0.example"));
  EXPECT_FALSE(lock_verdict("site1.example"));
  EXPECT_FALSE(lock_verdict("site512.example"));
}

TEST(GuardRules, ReloadsOwnNetworksWhenOlderThan30Seconds) {
  RulesFixture f;
  EXPECT_EQ(f.network_loads, 1);
  f.networks = {{asio::ip::make_address("93.184.216.0"), 24}};
  // A list exactly 30 s old still counts as fresh; one millisecond more triggers the reload.
  f.clock->advance(30s);
  EXPECT_EQ(f.refusal_of("shop.example"), "");
  f.clock->advance(1ms);
  EXPECT_EQ(f.refusal_of("shop.example"), "addresses on this computer's own network are not allowed");
  EXPECT_EQ(f.network_loads, 2);
}

// A name other than localhost that this computer's hosts file gives a loopback address, or "".
std::string name_from_hosts_file() {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, name;
    boost::system::error_code bad;
    if (!(words >> address) || !asio::ip::make_address(address, bad).is_loopback() || bad) continue;
    while (words >> name)
      if (name != "localhost") return name;
  }
  return "";
}

// Unlike the fixture's check, this never stops the loop, so run() returns only once the work left
// behind has finished too. T must be default-constructible.
template <typename T>
T run_to_end(asio::awaitable<T> task) {
  asio::io_context io;
  T result;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T answer) { result = std::move(answer); });
  io.run();
  return result;
}

TEST(GuardRules, TheSystemResolverLooksUpRealNamesAgainAndAgain) {
  auto resolver = system_name_resolver(std::chrono::seconds(15));
  std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"};
  if (std::string listed = name_from_hosts_file(); !listed.empty()) names.push_back(listed);
  for (int round = 0; round < 5; ++round)
    for (const auto& name : names) {
      ResolveResult found = run_to_end(resolver->resolve(name, 443));
      ASSERT_TRUE(found) << name << ": " << found.error();
      EXPECT_FALSE(found->empty()) << name;
      for (const auto& address : *found) EXPECT_TRUE(address.is_loopback()) << name << " " << address;
    }
  EXPECT_FALSE(run_to_end(resolver->resolve("no-such-host.invalid", 443)));

  // Through the rules: the name is looked up, and its loopback address refused.
  std::string listed = name_from_hosts_file();
  if (listed.empty()) GTEST_SKIP() << "the hosts file names nothing but localhost";
  // With no own networks listed, the refusal has to come from the address itself.
  GuardRules rules{GuardRulesSettings{resolver, std::make_shared<FakeGuardClock>(), 15s, GuardMode::open,
                                      [] { return std::vector<OwnNetwork>{}; }}};
  for (int round = 0; round < 5; ++round)
    EXPECT_EQ(run_to_end(rules.check(listed, 443)).error(), "private and internal network addresses are not allowed");
}

// A name answered before its lookup first waits (one the resolver remembers) leaves the lookup's
// task one more turn after the check has its answer: checks of such names on several threads, each
// run to its very end, must leave nothing of a finished check in use. Memory read after it was
// freed mostly goes unseen here; the guard_checks_memory test runs this one under valgrind.
TEST(GuardRules, ChecksOfNamesAnsweredAtOnceLeaveNothingInUse) {
  RulesFixture f;
  asio::thread_pool pool(4);
  // Handlers run on four threads at once, so the count must be atomic.
  std::atomic<int> allowed = 0;
  constexpr int checks = 100;
  for (int i = 0; i < checks; ++i)
    asio::co_spawn(pool, f.rules.check(i % 2 ? "shop.example" : "local.example.com", 443),
                   [&](std::exception_ptr, GuardCheck answer) {
                     if (answer) ++allowed;
                   });
  // The handlers refer to `allowed`, so it may be read, and the locals destroyed, only after
  // join() has seen the work end.
  pool.join();
  EXPECT_EQ(allowed, checks);
}

TEST(GuardRules, ListsThisComputersNetworks) {
  auto networks = list_own_networks();
  EXPECT_NE(std::find(networks.begin(), networks.end(), OwnNetwork{asio::ip::make_address("127.0.0.1"), 8}),
            networks.end());
  // A prefix of 0 would never match in in_own_network, as the next test shows.
  for (const auto& network : networks) EXPECT_GT(network.prefix, 0);
}

TEST(GuardRules, OwnNetworkPrefixes) {
  auto a = [](const char* text) { return asio::ip::make_address(text); };
  EXPECT_TRUE(in_own_network(a("10.1.2.3"), {a("10.1.0.0"), 16}));
  EXPECT_FALSE(in_own_network(a("10.2.2.3"), {a("10.1.0.0"), 16}));
  // An IPv4-mapped address is unwrapped on either side, and the prefix then counts IPv4 bits: 16
  // covers the 10.1 part.
  EXPECT_TRUE(in_own_network(a("::ffff:10.1.2.3"), {a("10.1.0.0"), 16}));
  EXPECT_TRUE(in_own_network(a("10.1.2.3"), {a("::ffff:10.1.0.0"), 16}));
  // 6to4 addresses are not unwrapped for this test, and odd prefix lengths never match.
  EXPECT_FALSE(in_own_network(a("2002:a01:203::"), {a("10.1.0.0"), 16}));
  // Zero bits would otherwise match every address, and 33 exceeds the 32 bits of IPv4.
  EXPECT_FALSE(in_own_network(a("10.1.2.3"), {a("10.1.0.0"), 0}));
  EXPECT_FALSE(in_own_network(a("10.1.2.3"), {a("10.1.0.0"), 33}));
  EXPECT_TRUE(in_own_network(a("fe80::1:2"), {a("fe80::1"), 64}));
}

}  // namespace
}  // namespace vorn
