#pragma once
// Start-up, setup and exit: the frame every other part of the application plugs into.
#include "app/exit_stops.hpp"
#include "ground/app.hpp"
#include "shell/shell.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vorn {

class AssetTable;
namespace shell {
struct Call;
}

// Writes the message to standard error and ends the process at once: nothing unwinds, no other
// thread goes on, no exit handler runs.
[[noreturn]] void fatal_stop(std::string_view message);

struct RunOptions {
  const AssetTable* assets = nullptr;
  ExitStops stops = default_exit_stops();
  std::function<bool(App&, shell::Call&)> dispatch;  // the dispatcher when empty
  std::function<void(App&)> after_setup;             // once the window is shown: for tests that drive it
  shell::NavigationHook navigation;                   // the main-window navigation guard when empty
  std::string application_id;                        // the bundle identifier when empty
  // Tests: stop the runtime and return when the loop ends, instead of ending the process there.
  bool return_after_exit = false;
};

// The process entry's only call.
[[noreturn]] void app_main(int argc, char** argv, const AssetTable& assets);

// Assembles the application and runs its main loop on the calling thread until it ends.
int run(int argc, char** argv, RunOptions options);

// Called once on the main thread when the window `main` exists.
std::expected<void, std::string> setup(App& app);
// Called once on the main thread after the main window's page first loaded: the start-up work the
// first picture does not need (probes, the login shell's search path, desktop registration, watches).
void start_background_work(App& app);

enum class RunEvent { exit };
void on_run_event(App& app, RunEvent event);

}  // namespace vorn
