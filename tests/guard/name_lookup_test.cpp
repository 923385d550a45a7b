// Name lookups against a name server of the test's own, in a private network (as root; skipped
// elsewhere): slow names resolve, names that never answer hold nothing else, and every wait ends.
#include "net/name_lookup.hpp"

#include "support/fixtures.hpp"
#include "support/name_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <future>

namespace vorn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::TestNameServer;

// The private network and its name server; every test runs in a process of its own, whose
// threads all start after this.
class NameLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network with a name server of its own";
    auto alone = testing::private_network_with_own_name_server(scratch_.path());
    if (!alone) GTEST_SKIP() << "this computer cannot make a private network for the test: " << alone.error();
    server_.emplace();
    ASSERT_TRUE(server_->listening());
    // Started only now: threads started before keep the computer's own network.
    pool_.emplace(2);
  }

  TestNameServer& server() { return *server_; }

  // Starts a lookup on the pool; its answer comes through the future.
  std::future<NameAnswer> start(const std::string& name, std::chrono::milliseconds limit = 15s) {
    auto promise = std::make_shared<std::promise<NameAnswer>>();
    auto answer = promise->get_future();
    asio::co_spawn(*pool_, look_up_name(name, limit), [promise](std::exception_ptr, NameAnswer found) {
      promise->set_value(std::move(found));
    });
    return answer;
  }

  void wait_until_asked(const std::string& name) {
    for (int tries = 0; tries < 10000 && server_->asked(name) == 0; ++tries) std::this_thread::sleep_for(1ms);
    ASSERT_GT(server_->asked(name), 0) << name << " was never asked for";
  }

  static std::string first_address(std::future<NameAnswer>& answer) {
    if (answer.wait_for(30s) != std::future_status::ready) return "no answer";
    NameAnswer found = answer.get();
    if (!found) return found.error();
    return found->empty() ? "no address" : found->front().to_string();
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

TEST_F(NameLookup, NamesThatNeverAnswerHoldNothingElse) {
  // A page of pictures from 32 hosts whose name server never answers.
  std::vector<std::future<NameAnswer>> dead;
  for (int i = 0; i < 32; ++i) {
    server().set("dead" + std::to_string(i) + ".example", {"", 0ms, true});
    dead.push_back(start("dead" + std::to_string(i) + ".example", 20s));
  }
  server().set("good.example", {"93.184.216.34"});
  for (int i = 0; i < 32; ++i) wait_until_asked("dead" + std::to_string(i) + ".example");
  auto good = start("good.example");
  EXPECT_EQ(first_address(good), "93.184.216.34");
  for (auto& one : dead) EXPECT_EQ(one.wait_for(0s), std::future_status::timeout) << "a dead name answered";

  // A waiter that gives up is told so at its limit, whatever the lookup does.
  auto impatient = start("dead0.example", 200ms);
  EXPECT_EQ(first_address(impatient), std::string(lookup_timed_out));
}

TEST_F(NameLookup, LookupsBeyondTheCapAreRefusedAtOnce) {
  std::vector<std::future<NameAnswer>> pending;
  for (std::size_t i = 0; i < max_pending_lookups; ++i) {
    server().set("dead" + std::to_string(i) + ".example", {"", 0ms, true});
    pending.push_back(start("dead" + std::to_string(i) + ".example", 20s));
  }
  server().set("one-more.example", {"93.184.216.34"});
  // Each lookup is counted from the moment it is asked for; wait until all have reached the server.
  for (std::size_t i = 0; i < max_pending_lookups; ++i) wait_until_asked("dead" + std::to_string(i) + ".example");
  auto refused = start("one-more.example");
  EXPECT_EQ(first_address(refused), std::string(too_many_lookups));
}

}  // namespace
}  // namespace vorn
