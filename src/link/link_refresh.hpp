#pragma once
// Whether this computer keeps a link, for which assistant, and rebuilding or stopping it when that
// changes. Sign-in, sign-out, the server and demo switches, the feature switches and updates call
// these; the watcher refreshes once at start and then tells the interface when the link changes.
#include "ground/settings.hpp"
#include "link/link_host.hpp"
#include "core/stop_signal.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vorn {

class App;
struct AppState;
class AppLinkHost;
struct ChromeSearch;

struct LinkTarget {
  std::string assistant;
  bool browser = false;  // the link serves the browser for this assistant
  bool files = false;    // Files works for the same assistant
  bool operator==(const LinkTarget&) const = default;
};

std::optional<LinkTarget> link_target(const Settings& settings, bool signed_in);

// The running link as the refresh compares it with the target; kept under the link lock.
class RunningLink {
 public:
  std::string server;
  std::string assistant;
  bool browser = false;
};

// What the link keeps in the application's browser record besides the browser side.
struct LinkParts {
  std::shared_ptr<AppLinkHost> host;
  std::shared_ptr<LinkState> state;
  std::shared_ptr<const ChromeSearch> chrome;
  StopSignal task_ended;
};

// The running link's parts, when there is one.
std::shared_ptr<const LinkParts> current_link(AppState& st);

// Never fails; callers await it and go on whatever happened.
boost::asio::awaitable<void> refresh_running_link(const App& app);
// Empties the cached switch records and stops the running link, waiting until it has stopped.
boost::asio::awaitable<void> reset_running_link(const App& app);

// The link's state as the watcher compares it between ticks.
struct LinkView {
  bool connected = false;
  bool assistant_here = false;
  bool in_use = false;
  std::optional<std::string> problem;  // its kind
  bool operator==(const LinkView&) const = default;
};
std::optional<LinkView> link_view(AppState& st);

// Refreshes once, then, while there is a link, each second (after the previous tick's work) emits
// "mac-browser-changed" when the link came, went or changed; without one it waits for a link to
// start. Runs for the life of the process.
void start_computer_browser_watch(const App& app);

}  // namespace vorn
