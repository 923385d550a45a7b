#pragma once
// Requests the browser paused for the engine's verdict.
#include "engine/engine_state.hpp"

namespace vorn::engine {

void handle_request_paused(EngineState& state, const std::string* session_id, const Json& params);

}  // namespace vorn::engine
