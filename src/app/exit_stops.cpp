/*
 * Fills a table of stop functions, each taking the application state, for the exit steps to call.
 */
#include "app/exit_stops.hpp"

#include "account/boxes.hpp"
#include "account/sign_out.hpp"
#include "browserhost/browser_slot.hpp"
#include "ground/app_state.hpp"
#include "workspace/preview.hpp"
#include "workspace/session.hpp"
#include "workspace/terminal.hpp"

namespace vorn {

ExitStops default_exit_stops() {
  ExitStops stops;
  stops.stop_all_sessions = [](AppState& st) { stop_all_sessions(st); };
  stops.stop_all_terminals = stop_all_terminals;
  stops.drop_previews = drop_previews;
  stops.stop_agent_streams = stop_agent_streams;
  stops.stop_live_streams = stop_live_streams;
  // Dereferences st.boxes without a test, so the boxes must exist when this stop runs.
  stops.reset_boxes = [](AppState& st) { reset_boxes(*st.boxes); };
  // The browser may be absent, and then there is nothing to stop.
  stops.stop_browser_session = [](AppState& st) {
    if (st.computer_browser) stop_browser_session(*st.computer_browser);
  };
  return stops;
}

}  // namespace vorn
