// Name lookups against a name server of the test's own, in a private network (as root; skipped
// elsewhere): slow names resolve, names that never answer hold nothing else, every wait ends, the
// hosts file answers first, and a change of resolv.conf is followed at once.
#include "net/name_lookup.hpp"

#include "browserhost/guard_rules.hpp"
#include "guard/guard_doubles.hpp"
#include "support/fixtures.hpp"
#include "support/name_server.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <iostream>

namespace vorn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::TestNameServer;

// A name of the hosts file, which no name server knows, under a site whose names never answer.
constexpr const char* hosts_file_name = "printer.deadcdn.example";
constexpr const char* hosts_file_address = "93.184.216.99";

// The private network and its name server; every test runs in a process of its own, whose
// threads all start after this.
class NameLookup : public ::testing::Test {
 protected:
  // resolv.conf when the test starts.
  virtual std::string resolv_conf() const { return "nameserver 127.0.0.1\n"; }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network with a name server of its own";
    auto alone = testing::private_network_with_own_name_server(
        scratch_.path(), resolv_conf(), std::string(hosts_file_address) + " " + hosts_file_name + "\n");
    if (!alone) GTEST_SKIP() << "this computer cannot make a private network for the test: " << alone.error();
    server_.emplace();
    ASSERT_TRUE(server_->listening());
    // Started only now: threads started before keep the computer's own network.
    pool_.emplace(2);
  }

  TestNameServer& server() { return *server_; }
  // Rewrites resolv.conf in place, as a change of network does.
  void rewrite_resolv_conf(const std::string& text) { testing::write_file(scratch_.path() / "resolv.conf", text); }

  // Starts a lookup on the pool; its answer comes through the future.
  std::future<NameAnswer> start(const std::string& name, std::chrono::milliseconds limit = 15s) {
    auto promise = std::make_shared<std::promise<NameAnswer>>();
    auto answer = promise->get_future();
    asio::co_spawn(*pool_, look_up_name(name, limit), [promise](std::exception_ptr, NameAnswer found) {
      promise->set_value(std::move(found));
    });
    return answer;
  }

  // Work running on a strand of the pool, as a page's request's check does; `give_up` ends it as
  // leaving the page does.
  template <class T>
  struct Run {
    std::future<T> answer;
    std::function<void()> give_up;
  };
  template <class T>
  Run<T> start_run(asio::awaitable<T> work) {
    auto promise = std::make_shared<std::promise<T>>();
    auto strand = asio::make_strand(*pool_);
    auto stop = std::make_shared<asio::cancellation_signal>();
    Run<T> run{promise->get_future(), [strand, stop] {
                 asio::post(strand, [stop] { stop->emit(asio::cancellation_type::terminal); });
               }};
    asio::co_spawn(strand, std::move(work),
                   asio::bind_cancellation_slot(stop->slot(), [promise, stop](std::exception_ptr, T found) {
                     promise->set_value(std::move(found));
                   }));
    return run;
  }
  using GuardCheckRun = Run<GuardCheck>;
  GuardCheckRun start_check(GuardRules& rules, const std::string& host) { return start_run(rules.check(host, 443)); }

  void wait_until_asked(const std::string& name, TestNameServer* by = nullptr) {
    TestNameServer& asked = by ? *by : *server_;
    testing::eventually([&] { return asked.asked(name) > 0; });
    ASSERT_GT(asked.asked(name), 0) << name << " was never asked for";
  }

  static std::string first_address(std::future<NameAnswer>& answer) {
    if (answer.wait_for(30s) != std::future_status::ready) return "no answer";
    NameAnswer found = answer.get();
    if (!found) return found.error();
    return found->empty() ? "no address" : found->front().to_string();
  }
  static std::string first_address(std::future<NameAnswer>&& answer) { return first_address(answer); }

  // Starts lookups of `count` names that never answer and waits until each has reached the name
  // server: under sites of their own ("dead3.example"), or all under `site` ("img3.<site>").
  std::vector<std::future<NameAnswer>> dead_names(const std::string& wave, std::size_t count,
                                                  std::chrono::milliseconds limit, const std::string& site = "") {
    std::vector<std::string> names;
    std::vector<std::future<NameAnswer>> pending;
    for (std::size_t i = 0; i < count; ++i) {
      names.push_back(site.empty() ? wave + std::to_string(i) + ".example" : wave + std::to_string(i) + "." + site);
      server().set(names.back(), {"", 0ms, true});
      pending.push_back(start(names.back(), limit));
    }
    for (const auto& name : names) {
      wait_until_asked(name);
      if (::testing::Test::HasFatalFailure()) break;  // one name held back is the fault: no need to wait for each
    }
    return pending;
  }

 private:
  testing::TempDir scratch_;
  std::optional<TestNameServer> server_;
  std::optional<asio::thread_pool> pool_;
};

TEST_F(NameLookup, ASlowNameResolvesWithinTheLimit) {
  server().set("slow.example", {"93.184.216.34", 3s});
  server().set("fast.example", {"93.184.216.35"});
  auto slow = start("slow.example");
  auto again = start("slow.example");  // joins the lookup already running
  auto fast = start("fast.example");
  EXPECT_EQ(first_address(fast), "93.184.216.35");
  EXPECT_EQ(first_address(slow), "93.184.216.34");
  EXPECT_EQ(first_address(again), "93.184.216.34");
  // The answer was given for a minute: the next lookup does not ask again.
  const int questions = server().asked("slow.example");
  auto later = start("slow.example");
  EXPECT_EQ(first_address(later), "93.184.216.34");
  EXPECT_EQ(server().asked("slow.example"), questions);
  auto unknown = start("nowhere.example");
  EXPECT_EQ(first_address(unknown), "Domain name not found");
  auto literal = start("2001:db8::1");
  EXPECT_EQ(first_address(literal), "2001:db8::1");
}

TEST_F(NameLookup, AHostThatEndsInANumberIsReadAsBrowsersReadItNeverAsked) {
  const std::vector<std::pair<std::string, std::string>> hosts = {
      {"0x7f00002a", "127.0.0.42"}, {"127.1", "127.0.0.1"},         {"0177.0.0.1", "127.0.0.1"},
      {"2130706474", "127.0.0.42"}, {"93.184.216.34.", "93.184.216.34"}, {"0x5d.0xb8.0xd8.0x22", "93.184.216.34"},
      {"1.2.3.256", std::string(not_an_address)},                      {"1.2.3.4.5", std::string(not_an_address)},
      {"example.0x10", std::string(not_an_address)},
  };
  for (const auto& [host, address] : hosts) {
    server().set(host, {"93.184.216.77"});
    EXPECT_EQ(first_address(start(host)), address) << host;
  }
  for (const auto& [host, address] : hosts) EXPECT_EQ(server().asked(host), 0) << host;
  // A name with a number inside is still a name.
  server().set("0x7f.example", {"93.184.216.78"});
  EXPECT_EQ(first_address(start("0x7f.example")), "93.184.216.78");
}

TEST_F(NameLookup, NamesThatNeverAnswerHoldNothingElse) {
  // A page of pictures from 32 hosts whose name server never answers.
  auto dead = dead_names("dead", 32, 20s);
  server().set("good.example", {"93.184.216.34"});
  auto good = start("good.example");
  EXPECT_EQ(first_address(good), "93.184.216.34");
  for (auto& one : dead) EXPECT_EQ(one.wait_for(0s), std::future_status::timeout) << "a dead name answered";

  // A waiter that gives up is told so at its limit, whatever the lookup does.
  auto impatient = start("dead0.example", 200ms);
  EXPECT_EQ(first_address(impatient), std::string(lookup_timed_out));
}

// Name servers that take long to give up (45 s here): only the waiters' own limits end the dead
// names' waits, as with two or three name servers and the usual settings.
class PatientNameLookup : public NameLookup {
 protected:
  std::string resolv_conf() const override { return "nameserver 127.0.0.1\noptions timeout:15\n"; }
};

TEST_F(PatientNameLookup, OnlyNamesSomeoneWaitsForAreCounted) {
  server().set("good.example", {"93.184.216.34"});
  // Each wave's waiters give up once all its queries were sent, however long sending them takes:
  // a query nobody waits for any more is rightly never sent. Their own limit only catches a hang.
  const auto wave = [&](const std::string& name) {
    std::vector<Run<NameAnswer>> lookups;
    for (std::size_t i = 0; i < max_pending_lookups; ++i) {
      const std::string dead = name + std::to_string(i) + ".example";
      server().set(dead, {"", 0ms, true});
      lookups.push_back(start_run(look_up_name(dead, 10min)));
    }
    for (std::size_t i = 0; i < max_pending_lookups && !HasFatalFailure(); ++i)
      wait_until_asked(name + std::to_string(i) + ".example");
    return lookups;
  };
  const auto given_up = [&](std::vector<Run<NameAnswer>>& lookups) {
    for (auto& one : lookups) one.give_up();
    for (auto& one : lookups) EXPECT_EQ(first_address(one.answer), std::string(lookup_timed_out));
  };
  auto first = wave("first");
  // The count is full: a new name is refused at once; a name of the hosts file and a waiter
  // joining a name already asked are not.
  EXPECT_EQ(first_address(start("good.example")), std::string(too_many_lookups));
  EXPECT_EQ(first_address(start(hosts_file_name)), hosts_file_address);
  first.push_back(start_run(look_up_name("first0.example", 10min)));

  // Their waiters give up while their queries run on: the names stop counting, and a second wave
  // is asked in full, after which the hosts file still answers first and a good name resolves.
  given_up(first);
  auto second = wave("second");
  EXPECT_EQ(first_address(start(hosts_file_name)), hosts_file_address);
  given_up(second);
  EXPECT_EQ(first_address(start("good.example")), "93.184.216.34");
}

TEST_F(PatientNameLookup, OneSitesDeadNamesTakeOnlyThatSitesPlaces) {
  auto pictures = dead_names("img", max_pending_per_site, 6s, "deadcdn.example");
  server().set("img-more.deadcdn.example", {"93.184.216.40"});
  server().set("good.example", {"93.184.216.34"});
  EXPECT_EQ(first_address(start("img-more.deadcdn.example")), std::string(too_many_lookups));
  EXPECT_EQ(server().asked("img-more.deadcdn.example"), 0);
  // Other sites, the site's names in the hosts file and its names already asked are left alone.
  EXPECT_EQ(first_address(start("good.example")), "93.184.216.34");
  EXPECT_EQ(first_address(start(hosts_file_name)), hosts_file_address);
  auto joining = start("img0.deadcdn.example", 300ms);
  EXPECT_EQ(first_address(joining), std::string(lookup_timed_out));
  // Once the pictures' waiters gave up, the site's next name is asked.
  for (auto& one : pictures) EXPECT_EQ(first_address(one), std::string(lookup_timed_out));
  EXPECT_EQ(first_address(start("img-more.deadcdn.example")), "93.184.216.40");
}

// Each name under a hosting suffix is a site of its own: a page's dead names under it take none of
// another such site's places.
TEST_F(PatientNameLookup, EachSiteUnderAPublicSuffixHasPlacesOfItsOwn) {
  auto sites = dead_names("dead", max_pending_per_site + 8, 6s, "github.io");
  server().set("good.github.io", {"93.184.216.41"});
  EXPECT_EQ(first_address(start("good.github.io")), "93.184.216.41");
}

// A check the engine gives up (its page was left, its request cancelled or expired) stops counting
// its name at once, so the checks queued behind it can never together fill the count for everyone.
TEST_F(PatientNameLookup, AGivenUpGuardCheckFreesItsNameAtOnce) {
  // Every lookup must still be waiting once the last of them is asked: on a busy machine asking all
  // of them took about 15 s, the first ones' whole bound. A minute here (and in resolv.conf: two tries
  // of 30 s, the most it takes) leaves room; the places still come back well before it ends.
  rewrite_resolv_conf("nameserver 127.0.0.1\noptions timeout:30\n");
  GuardRules rules{GuardRulesSettings{system_name_resolver(60s), std::make_shared<testing::FakeGuardClock>(), 15s,
                                      GuardMode::open, [] { return std::vector<OwnNetwork>{}; }}};
  server().set("good.example", {"93.184.216.34"});
  std::vector<GuardCheckRun> checks;
  for (std::size_t i = 0; i < max_pending_lookups; ++i) {
    const std::string name = "gone" + std::to_string(i) + ".example";
    server().set(name, {"", 0ms, true});
    checks.push_back(start_check(rules, name));
  }
  for (std::size_t i = 0; i < max_pending_lookups; ++i) wait_until_asked("gone" + std::to_string(i) + ".example");
  EXPECT_EQ(first_address(start("good.example")), std::string(too_many_lookups));
  const auto given_up = std::chrono::steady_clock::now();
  for (auto& check : checks) check.give_up();
  for (auto& check : checks) {
    ASSERT_EQ(check.answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(check.answer.get().error(), "host does not resolve");
  }
  // The places come back as the given-up waits end, well before the minute the lookups would
  // otherwise have held them (a limit that only catches that).
  std::string good;
  testing::eventually([&] { return (good = first_address(start("good.example"))) != too_many_lookups; }, 10s);
  EXPECT_EQ(good, "93.184.216.34");
  std::cout << "a good name resolved " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - given_up).count()
            << " ms after 256 checks were given up\n";
}

// One name server tried three times, a second at first.
class BriefNameLookup : public NameLookup {
 protected:
  std::string resolv_conf() const override { return "nameserver 127.0.0.1\noptions timeout:1 attempts:3\n"; }
};

TEST_F(BriefNameLookup, TimeoutAndAttemptsOfResolvConfAreHonoured) {
  server().set("silent.example", {"", 0ms, true});
  // Three tries of one and then two and four seconds: c-ares gives up long before the waiter's
  // limit, which the usual five seconds twice over would reach.
  auto silent = start("silent.example", 12s);
  EXPECT_EQ(first_address(silent), "Timeout while contacting DNS servers");
  // An IPv4 and an IPv6 question per try.
  EXPECT_EQ(server().asked("silent.example"), 6);
}

TEST_F(NameLookup, ANetworkChangeIsFollowedWhileALookupRuns) {
  // The first network's name server answers slowly; the second's at once.
  TestNameServer second("127.0.0.2");
  ASSERT_TRUE(second.listening());
  server().set("slow.example", {"93.184.216.50", 4s});
  server().set("good.example", {"", 0ms, true});
  second.set("good.example", {"93.184.216.34"});
  auto slow = start("slow.example", 20s);
  wait_until_asked("slow.example");

  rewrite_resolv_conf("nameserver 127.0.0.2\n");
  // A name asked after the change goes to the new name server at once, while the lookup that was
  // running finishes with the old one.
  auto good = start("good.example", 10s);
  EXPECT_EQ(first_address(good), "93.184.216.34");
  EXPECT_EQ(server().asked("good.example"), 0);
  EXPECT_EQ(first_address(slow), "93.184.216.50");
  EXPECT_EQ(second.asked("slow.example"), 0);
}

}  // namespace
}  // namespace vorn
