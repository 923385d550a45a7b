/*
 * Holds the application object together: it takes ownership of the state once, publishes it
 * through an atomic pointer, and bundles the functions that stop running work at exit. The link
 * functions forward to optional hooks.
 */
#include "app/app.hpp"

#include "account/boxes.hpp"
#include "account/sign_out.hpp"
#include "app/app_state.hpp"
#include "browserhost/browser_slot.hpp"
#include "workspace/preview.hpp"
#include "workspace/terminal.hpp"
#include "workspace/session.hpp"

namespace vorn {

ExitStops default_exit_stops() {
  ExitStops stops;
  stops.stop_all_sessions = [](AppState& st) { stop_all_sessions(st); };
  stops.stop_all_terminals = stop_all_terminals;
  stops.drop_previews = drop_previews;
  stops.stop_agent_streams = stop_agent_streams;
  stops.stop_live_streams = stop_live_streams;
  stops.reset_boxes = [](AppState& st) { reset_boxes(*st.boxes); };
  stops.stop_browser_session = [](AppState& st) {
    // Without a browser session object there is nothing to stop.
    if (st.mac_browser) stop_browser_session(*st.mac_browser);
  };
  return stops;
}

App::App(const AppContext& context, Runtime& runtime, ExitStops stops, AppHooks hooks)
    : context_(context), runtime_(runtime), stops_(std::move(stops)), hooks_(std::move(hooks)) {}

App::~App() = default;

void App::manage(std::unique_ptr<AppState> state) {
  if (owned_state_) return;  // handed over once, never replaced
  owned_state_ = std::move(state);
  // Stored after ownership is settled; the release order lets a thread that loads the pointer with
  // acquire see the state fully built.
  state_.store(owned_state_.get(), std::memory_order_release);
}

boost::asio::awaitable<void> refresh_link(const App& app) {
  // An unset hook makes this a no-op, so callers can await it unconditionally.
  if (app.hooks().refresh_link) co_await app.hooks().refresh_link(app);
}

boost::asio::awaitable<void> reset_link(const App& app) {
  if (app.hooks().reset_link) co_await app.hooks().reset_link(app);
}

}  // namespace vorn
