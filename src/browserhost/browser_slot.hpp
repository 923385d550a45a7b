#pragma once
// The one browser session a link host owns at a time, its release, the count of launches and
// stops still running, and the browsers whose stop did not wipe them (leftovers), retried later.
#include "browserhost/chromium_launch.hpp"
#include "core/locked.hpp"
#include "core/problem.hpp"
#include "core/stop_signal.hpp"
#include "core/wake_signal.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {
class EngineHandle;
}

namespace vorn {

struct BrowserSession {
  std::string id;
  // Closes the session's guard proxy: every connection is refused from then on. What it captures
  // (the guard handle) lives as long as the session; dropping the last holder stops the proxy.
  std::function<void()> close_guard;
  // Set once by the session task when its engine runs: records the reason as the engine's end
  // reason unless one is recorded, and has the engine stop.
  Locked<std::function<void(const std::string& reason)>> stop_engine;
  // Published once by the session task when its engine runs; browser operations run there.
  Locked<std::shared_ptr<const engine::EngineHandle>> engine;
  StopSignal stop;  // raised once, at the release
  ChildSlot child;
  Locked<std::optional<std::string>> stop_reason;  // "closed" from the close operation, else none
  Locked<std::optional<std::string>> product;      // the browser's product text once started
};

// Launches and stops in progress; a host's stop waits for them.
struct Holders {
  std::mutex lock;
  std::condition_variable none_left;
  std::size_t count = 0;
};

// Keeps one holder counted until dropped; it keeps the count itself alive too.
class HolderToken {
 public:
  explicit HolderToken(std::shared_ptr<Holders> holders);
  HolderToken(HolderToken&& other) noexcept = default;
  HolderToken& operator=(HolderToken&&) = delete;
  ~HolderToken();

 private:
  std::shared_ptr<Holders> holders_;
};

HolderToken take_holder(const std::shared_ptr<Holders>& holders);

// Browsers whose stop did not end wiped, for the whole run of the program.
using Leftovers = Locked<std::vector<std::shared_ptr<ChromeChild>>>;

// The browser side of one link host.
struct BrowserHost {
  boost::asio::any_io_executor blocking;  // where releases stop their browser: no pool shared with short jobs
  std::shared_ptr<Leftovers> leftovers;   // the application's one list
  Locked<std::shared_ptr<BrowserSession>> slot;
  std::shared_ptr<Holders> holders = std::make_shared<Holders>();
  std::atomic<bool> stopping{false};  // set once; a new session is refused from then on
};

// The running link as the browser side sees it: its host, the link task's stop signal, and
// whatever else the link owns, kept until the stop has finished.
struct LinkRecord {
  std::shared_ptr<BrowserHost> host;
  std::optional<StopSignal> link_stop;
  std::shared_ptr<void> rest;
};

// Held by the application state.
struct ComputerBrowserRecord {
  std::shared_ptr<Leftovers> leftovers = std::make_shared<Leftovers>();
  Locked<std::optional<LinkRecord>> link;
  // Woken when a link starts, so that a watcher of the link rests while there is none.
  WakeSignal link_started;
};

// Takes the slot's session (only `session` when one is named, and only while the slot holds
// it), closes its guard, stops its engine, raises its stop signal, closes its child slot, and
// stops its browser on the host's `blocking` executor; a browser not wiped joins the leftovers. Never fails.
// Answers a signal raised once that stop has finished; nothing when there was nothing to release.
std::optional<StopSignal> release_browser(BrowserHost& host, const std::shared_ptr<BrowserSession>& session = nullptr);

// Blocking: takes the link out of the record, stops the host (its session released here, on
// this thread), waits at most `holder_wait` for launches and stops still running, then retries
// the leftovers.
void stop_browser_session(ComputerBrowserRecord& record, std::chrono::milliseconds holder_wait = std::chrono::seconds(15));

// Blocking: stops each leftover again (a browser already stopped only has its folder removal
// retried); those still not wiped go back on the list, after any added meanwhile.
void retry_leftovers(Leftovers& leftovers);

// The not-wiped problem while any leftover remains, else none.
std::optional<Problem> not_wiped_problem(const Leftovers& leftovers);

}  // namespace vorn
