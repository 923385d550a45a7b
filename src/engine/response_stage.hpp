#pragma once
// Responses as the browser pauses them: a worker's script gets the connection policy; documents'
// responses: each one's status and whether the guard answered it itself, kept until its document is
// shown; the guard's mark, taken out of every other response, whose headers a page's script may read;
// and the site's answer to the approved form submission (a page, a followed same-site redirect, or
// any other redirect answered by the engine itself with a page saying the form was sent).
#include "engine/engine_state.hpp"

#include <string_view>

namespace vorn::engine {

inline constexpr std::string_view sent_page =
    "<html><head><title>Sent</title></head><body>Sent. The site answered by pointing somewhere else, which wasn't "
    "followed.</body></html>";

// Fetch.requestPaused at the response stage: documents, the kind of response a worker's script is,
// and every other plain http response, which is only let through without the guard's mark.
void handle_response_paused(EngineState& state, const std::string* session_id, const Json& params);
// The response of the document `loader` loads in the frame at `address`, as it was paused;
// nothing known when none was.
DocumentResponse take_document_response(EngineState& state, const std::string& loader, const std::string& frame_id,
                                        const std::string& address);

}  // namespace vorn::engine
