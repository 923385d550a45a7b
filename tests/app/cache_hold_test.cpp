// A start that takes itself for alone by the data folder's lock (its file removed or replaced under
// a running instance, or the data folder moved aside) clears nothing of the cache that instance
// holds: its browser profile with its downloads, its sessions and its viewed files stay. The running
// instance is played by a process of its own that holds the lock file and the cache folder shared, as
// each instance does for its life; once it is gone, the next start clears.
#include "app/leftovers.hpp"
#include "platform/child_process.hpp"
#include "platform/data_folder_lock.hpp"
#include "platform/folder_hold.hpp"

#include <sys/wait.h>
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Whether a process other than this one could hold the folder alone now.
bool another_could_hold_alone(const fs::path& folder) {
  auto run = run_captured({.program = "/usr/bin/flock", .args = {"-n", "-x", folder.string(), "true"}},
                          std::chrono::seconds(60));
  return run && WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0;
}

const std::vector<std::string> kept_work = {"mac-browser/Default/Downloads/report.pdf", "sessions/s-1/session.jsonl",
                                            "view/shown.txt"};

TEST(CacheHold, AStartBesideARunningInstanceClearsNothingWhateverBecameOfTheDataFolder) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> ways = {
      {"lock removed", [](const fs::path& data) { fs::remove(data / data_folder_lock_name); }},
      {"lock replaced",
       [](const fs::path& data) {
         fs::remove(data / data_folder_lock_name);
         std::ofstream(data / data_folder_lock_name).flush();
       }},
      {"data folder moved aside", [](const fs::path& data) { fs::rename(data, data.string() + ".aside"); }},
  };
  for (const auto& [way, apply] : ways) {
    SCOPED_TRACE(way);
    testing::TempDir dir;
    const fs::path data = dir / "data", cache = dir / "cache";
    fs::create_directories(data);
    std::ofstream(data / data_folder_lock_name).flush();
    for (const auto& name : kept_work) {
      fs::create_directories((cache / name).parent_path());
      std::ofstream(cache / name) << "the running instance's";
    }
    auto first = spawn_child({.program = "/usr/bin/flock",
                              .args = {"-s", (data / data_folder_lock_name).string(), "/usr/bin/flock", "-s",
                                       cache.string(), "sleep", "1000"},
                              .pipe_stdout = false,
                              .pipe_stderr = false});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(testing::eventually([&] { return !another_could_hold_alone(cache); })) << "the first instance's hold";

    // Each way leaves the data folder's lock free for a second start, which then clears.
    apply(data);
    clear_leftovers(cache);
    for (const auto& name : kept_work) EXPECT_TRUE(fs::exists(cache / name)) << name << " was cleared";

    ::kill(-first->pid(), SIGKILL);  // both holders and the sleep
    first->wait();
    ASSERT_TRUE(testing::eventually([&] { return another_could_hold_alone(cache); }));
    clear_leftovers(cache);
    for (const auto& name : kept_work) EXPECT_FALSE(fs::exists(cache / name)) << name << " left by a gone instance";
  }
}

TEST(CacheHold, EveryInstanceHoldsItsCacheFolderForItsLife) {
  testing::TempDir dir;
  hold_folder_for_life(dir / "cache");
  EXPECT_TRUE(testing::eventually([&] { return !another_could_hold_alone(dir / "cache"); }));
}

}  // namespace
}  // namespace vorn
