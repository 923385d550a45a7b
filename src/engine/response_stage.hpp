#pragma once
// The site's answer to the approved form submission: a page, a followed same-site redirect, or
// any other redirect answered by the engine itself with a page saying the form was sent.
#include "engine/engine_state.hpp"

#include <string_view>

namespace vorn::engine {

inline constexpr std::string_view sent_page =
    "<html><head><title>Sent</title></head><body>Sent. The site answered by pointing somewhere else, which wasn't "
    "followed.</body></html>";

// Fetch.requestPaused at the response stage (main-frame documents only).
void handle_response_paused(EngineState& state, const std::string* session_id, const Json& params);

}  // namespace vorn::engine
