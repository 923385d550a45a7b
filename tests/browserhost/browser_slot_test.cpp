// The browser slot: releases, the host's stop, leftovers; real headless Chromium where a browser
// is started.
#include "app/exit_stops.hpp"
#include "app/state_setup.hpp"
#include "browserhost/browser_slot.hpp"
#include "browserhost/guard.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "support/chromium.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

const std::string not_wiped_text =
    "The folder of the last Chromium window couldn't be removed. Vorn will try again; quitting and opening Vorn "
    "removes it too.";

// A host on a blocking pool of its own. Each session has a real guard proxy, whose address the
// launched browser is given, and an engine double that records the reason it was stopped with.
struct SlotFixture {
  boost::asio::thread_pool blocking{2};
  boost::asio::thread_pool runtime{1};
  std::shared_ptr<BrowserHost> host = std::make_shared<BrowserHost>();
  GuardHandle guard;
  int guards_closed = 0;
  std::vector<std::string> engine_stops;

  SlotFixture() {
    host->blocking = blocking.get_executor();
    host->leftovers = std::make_shared<Leftovers>();
  }
  ~SlotFixture() {
    host->slot.with([](auto& held) { held.reset(); });
    if (guard) guard->stop();
    guard.reset();
    blocking.join();
    runtime.join();
  }

  std::shared_ptr<BrowserSession> open(const std::string& id) {
    auto started = guard_start(runtime.get_executor(), guard_config([](auto&, auto&) {}));
    EXPECT_TRUE(started);
    guard = *started;
    guard->open_guard();
    auto session = std::make_shared<BrowserSession>();
    session->id = id;
    session->close_guard = [this, held = guard] {
      held->close_guard();
      ++guards_closed;
    };
    session->stop_engine.with([&](auto& stop) { stop = [this](const std::string& reason) { engine_stops.push_back(reason); }; });
    host->slot.with([&](auto& held) { held = session; });
    return session;
  }
  LaunchRequest request(const fs::path& cache) const {
    return {.executable = testing::chromium_executable, .cache = cache, .proxy = guard->address(),
            .extra = testing::test_chromium_switches()};
  }
  void wait_for_stops() {
    std::unique_lock hold(host->holders->lock);
    host->holders->none_left.wait(hold, [&] { return host->holders->count == 0; });
  }
};

// The immutable flag: even root cannot remove the file (or its folder) while it is set.
bool set_immutable(const fs::path& file, bool on) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST(BrowserSlot, ReleaseClosesEverythingOnceAndOnlyItsOwnSession) {
  SlotFixture f;
  auto first = f.open("s1");
  auto first_guard = f.guard;
  release_browser(*f.host, first);
  EXPECT_EQ(f.guards_closed, 1);
  EXPECT_EQ(first_guard->rules().mode(), GuardMode::closed);
  EXPECT_EQ(f.engine_stops, std::vector<std::string>{"stopped"});
  EXPECT_TRUE(first->stop.raised());
  EXPECT_EQ(first->child.state, SlotState::closed);
  EXPECT_EQ(f.host->slot.copy(), nullptr);

  // Releasing again finds the slot empty.
  release_browser(*f.host, first);
  release_browser(*f.host);
  EXPECT_EQ(f.guards_closed, 1);

  // A release naming an old session leaves the new one alone.
  auto second = f.open("s2");
  release_browser(*f.host, first);
  EXPECT_EQ(f.host->slot.copy(), second);
  EXPECT_FALSE(second->stop.raised());
  EXPECT_EQ(f.guard->rules().mode(), GuardMode::open);

  // A launch that comes after the release starts nothing and makes no folder.
  TempDir cache;
  auto late = launch_chrome(f.request(cache / "c"), first->child);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the browser was closed as it started");
  EXPECT_FALSE(fs::exists(cache / "c"));
  EXPECT_EQ(not_wiped_problem(*f.host->leftovers), std::nullopt);
}

TEST(BrowserSlot, ReleaseStopsTheLaunchedBrowser) {
  SlotFixture f;
  TempDir cache;
  auto session = f.open("s1");
  auto launched = launch_chrome(f.request(cache.path()), session->child);
  ASSERT_TRUE(launched) << launched.error();
  const fs::path profile = launched->chrome->profile;
  release_browser(*f.host);
  f.wait_for_stops();
  EXPECT_TRUE(launched->chrome->wiped);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_EQ(testing::command_lines_naming(profile.string()), std::vector<std::string>{});
  EXPECT_EQ(not_wiped_problem(*f.host->leftovers), std::nullopt);
}

TEST(BrowserSlot, HostStopWaitsForTheLaunchThenStopsIt) {
  SlotFixture f;
  TempDir cache;
  ComputerBrowserRecord record;
  record.leftovers = f.host->leftovers;
  StopSignal link_stop;
  record.link.with([&](auto& link) { link = LinkRecord{f.host, link_stop, nullptr}; });
  auto session = f.open("s1");

  // The session task holds a holder while it launches.
  std::optional<HolderToken> launching(take_holder(f.host->holders));
  std::shared_ptr<ChromeChild> started;
  std::thread launch([&] {
    auto launched = launch_chrome(f.request(cache.path()), session->child);
    if (launched) started = launched->chrome;
    launching.reset();
  });
  // The launch makes the profile folder while it holds the session's child slot.
  for (int tries = 0; tries < 1000 && (!fs::exists(cache / "mac-browser") || fs::is_empty(cache / "mac-browser"));
       ++tries) {
    std::this_thread::sleep_for(1ms);
  }
  stop_browser_session(record);
  launch.join();

  EXPECT_TRUE(f.host->stopping);
  EXPECT_TRUE(link_stop.raised());
  EXPECT_TRUE(session->stop.raised());
  EXPECT_FALSE(record.link.copy());
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->wiped);
  EXPECT_FALSE(fs::exists(started->profile));
  EXPECT_EQ(testing::command_lines_naming(cache.path().string()), std::vector<std::string>{});
  // Nothing to do a second time.
  stop_browser_session(record);
}

TEST(BrowserSlot, QuittingStopsTheRunningBrowser) {
  SlotFixture f;
  TempDir dir;
  auto st = make_app_state({dir / "data", dir / "cache", Settings{}, nullptr, nullptr, nullptr, std::nullopt});
  f.host->leftovers = st->computer_browser->leftovers;
  st->computer_browser->link.with([&](auto& link) { link = LinkRecord{f.host, std::nullopt, nullptr}; });
  auto session = f.open("s1");
  auto launched = launch_chrome(f.request(st->cache_dir), session->child);
  ASSERT_TRUE(launched) << launched.error();

  default_exit_stops().stop_browser_session(*st);
  EXPECT_TRUE(f.host->stopping);
  EXPECT_TRUE(launched->chrome->wiped);
  EXPECT_EQ(testing::command_lines_naming(st->cache_dir.string()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(launched->chrome->profile));
}

TEST(BrowserSlot, UnremovableProfileIsALeftoverUntilARetryWipesIt) {
  SlotFixture f;
  TempDir cache;
  auto session = f.open("s1");
  auto launched = launch_chrome(f.request(cache.path()), session->child);
  ASSERT_TRUE(launched) << launched.error();
  auto chrome = launched->chrome;
  const fs::path pinned = chrome->profile / "pinned";
  testing::write_file(pinned, "");
  if (!set_immutable(pinned, true)) GTEST_SKIP() << "this file system or user cannot set the immutable flag";

  release_browser(*f.host);
  f.wait_for_stops();
  // The browser itself is gone; only its folder stays.
  EXPECT_TRUE(chrome->wiped);
  EXPECT_EQ(testing::command_lines_naming(chrome->profile.string()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(pinned));
  EXPECT_EQ(f.host->leftovers->copy(), std::vector{chrome});
  EXPECT_EQ(not_wiped_problem(*f.host->leftovers), (Problem{"not_wiped", not_wiped_text}));

  // Still pinned: the retry keeps it.
  retry_leftovers(*f.host->leftovers);
  EXPECT_EQ(f.host->leftovers->copy(), std::vector{chrome});

  ASSERT_TRUE(set_immutable(pinned, false));
  retry_leftovers(*f.host->leftovers);
  EXPECT_TRUE(f.host->leftovers->copy().empty());
  EXPECT_EQ(not_wiped_problem(*f.host->leftovers), std::nullopt);
  EXPECT_FALSE(fs::exists(chrome->profile));
}

// A release racing a launch never leaves a browser behind: either the launch is refused before
// it makes anything, or the release stops what it started. VORN_RACE_RUNS sets the number of
// rounds (tests/browserhost/launch_race_stress.sh runs many).
TEST(BrowserSlot, ReleaseRacingLaunchLeavesNothing) {
  const char* runs_text = std::getenv("VORN_RACE_RUNS");
  const int runs = runs_text ? std::atoi(runs_text) : 4;
  std::mt19937 random(std::random_device{}());
  // Half the rounds release within the launch's first steps, half while the browser starts up.
  std::uniform_int_distribution<int> early_us(0, 3'000), late_us(0, 150'000);
  TempDir cache;
  for (int run = 0; run < runs; ++run) {
    SlotFixture f;
    auto session = f.open("race");
    std::expected<LaunchedChrome, std::string> launched = std::unexpected("not run");
    std::optional<HolderToken> launching(take_holder(f.host->holders));
    const int wait_us = run % 2 ? early_us(random) : late_us(random);
    std::thread launch([&] {
      launched = launch_chrome(f.request(cache.path()), session->child);
      launching.reset();
    });
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
    release_browser(*f.host, session);
    launch.join();
    f.wait_for_stops();

    SCOPED_TRACE("run " + std::to_string(run) + ", release after " + std::to_string(wait_us) + " us");
    if (launched) {
      EXPECT_TRUE(launched->chrome->wiped);
    } else {
      EXPECT_EQ(launched.error(), "the browser was closed as it started");
    }
    EXPECT_EQ(testing::command_lines_naming(cache.path().string()), std::vector<std::string>{});
    EXPECT_TRUE(!fs::exists(cache / "mac-browser") || fs::is_empty(cache / "mac-browser"));
    EXPECT_TRUE(f.host->leftovers->copy().empty());
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace vorn
