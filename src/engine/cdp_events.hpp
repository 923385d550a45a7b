#pragma once
// What each DevTools event changes: the session table, frames, tabs and their load state, the
// notes, and dialogs.
#include "engine/engine_state.hpp"

namespace vorn::engine {

void handle_cdp_event(EngineState& state, const std::string* session_id, std::string_view method, const Json& params);

void remove_closed_tab(EngineState& state, std::uint32_t tab_id);

LoadProblem load_problem_for(std::string_view address, bool unreachable, const std::optional<std::string>& error_text);
// A failed load's text as kept: Chrome's net::ERR_ name, else "net::ERR_FAILED".
std::string net_error_text(std::string_view text);
// Whether a frame's page may be the person's (its tab's test, else any tab's).
bool frame_is_private(EngineState& state, std::string_view frame_id);

}  // namespace vorn::engine
