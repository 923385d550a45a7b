#pragma once
// Every target Chrome creates is attached paused and given what it needs before it may run:
// interception, the removal of sockets that bypass it, the referrer rule, freezing while locked.
#include "engine/engine_state.hpp"

namespace vorn::engine {

inline constexpr std::size_t tab_limit = 8;

// The params of Target.setAutoAttach; workers attach their children without the filter.
Json auto_attach_params(bool with_filter);
// The params of every Fetch.enable: every request, documents' responses and every plain http
// response.
Json fetch_patterns();

TargetKind classify_target(std::string_view type, std::string_view url);

// Target.attachedToTarget, arriving on `parent_session` (none for the browser's own).
void handle_attached(EngineState& state, const std::string* parent_session, const Json& params);
// The answer to one of the engine's own calls.
void handle_internal_answer(EngineState& state, const InternalWaiter& waiter, const CallResult& answer);
// After any answer: start-up failed (unsound), or in force (the guard opens and hears it).
void examine_startup(EngineState& state);
// The person handed the browser back: pages and frames are armed again.
void rearm_after_hand_back(EngineState& state);

}  // namespace vorn::engine
