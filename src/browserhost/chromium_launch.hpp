#pragma once
// Starting the dedicated browser for one browser session and stopping it again. Each launch gets
// a fresh profile folder, a rebuilt environment, a process group of its own and the DevTools pipe
// on descriptors 3 (commands in) and 4 (answers and events out). Stopping ends every process of
// that browser and removes its profile.
#include "platform/child_process.hpp"

#include <sys/types.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// One started browser, shared by the browser session, the engine and the leftover list.
struct ChromeChild {
  std::filesystem::path profile;
  pid_t pid = -1;  // also the id of its process group
  // Set by the first stop: the whole group (and every process naming the profile) was gone.
  std::atomic<bool> wiped{false};

  std::mutex lock;  // held for a whole stop; `chrome_running` only tries it
  Child process;    // dropping an unstopped one still kills its group
  bool taken = false;
};

// A browser session's child slot. The launch holds its lock from start to end, so a release
// either closes the slot first (and the launch fails) or finds the started browser in it.
enum class SlotState { empty, running, closed };
struct ChildSlot {
  std::mutex lock;
  SlotState state = SlotState::empty;
  std::shared_ptr<ChromeChild> chrome;
};

struct LaunchRequest {
  std::filesystem::path executable;
  std::filesystem::path cache;  // the profile goes into <cache>/mac-browser/<uuid>
  // "http://127.0.0.1:<guard port>"; only tests launch without one.
  std::optional<std::string> proxy;
  std::vector<std::string> extra;  // after the fixed switches; the product passes none
};

struct LaunchedChrome {
  std::shared_ptr<ChromeChild> chrome;
  OwnedFd from_chrome;  // read end, the browser's descriptor 4; non-blocking
  OwnedFd to_chrome;    // write end, the browser's descriptor 3; non-blocking
};

// Blocking. Fails with one sentence: "the browser was closed as it started" when the slot was
// already closed, "couldn't make the browser's folder (...)" or "Chrome stopped as it started".
std::expected<LaunchedChrome, std::string> launch_chrome(const LaunchRequest& request, ChildSlot& slot);
// The browser started as `pid` and the processes of its group and their descendants: the ones
// that may hold its connections. Nothing another program writes in its arguments counts.
std::vector<pid_t> chrome_processes(pid_t pid);

// Never blocks: false once the browser has exited, was taken by a stop, or is being stopped.
bool chrome_running(ChromeChild& chrome);

// Blocking, up to about 9 seconds: SIGTERM to the group, then SIGKILL until every process of the
// group, their descendants and the crash handler beside the browser's program are gone, then removes the profile. A later
// call sends no signal and only retries the folder removal. True when all of it is gone.
bool stop_chrome(ChromeChild& chrome);

// Removes a folder, retrying for about 3 seconds; true once it no longer exists.
bool wipe_folder(const std::filesystem::path& path);

// The environment a launch gives the browser: PATH, its HOME inside the profile, the user's
// name, temporary folder and language, and the display variables.
EnvPairs chrome_environment(const std::filesystem::path& profile, const EnvLookup& lookup);

}  // namespace vorn
