#pragma once
// A frame's next document waits while a worker of its tab is still held at its start. Chrome
// takes a document's workers from every session, a second one too, when the frame moves on to
// its next document (an error page included), and a worker taken so while held runs at once,
// before the calls that take its sockets away have reached it.
#include "engine/engine_state.hpp"

namespace vorn::engine {

// The tab whose page a frame belongs to: by its frame, else by the session it paused on; 0 for none.
std::uint32_t requesting_page(const EngineState& state, const std::string& frame_id,
                              const std::optional<std::string>& session);
// Sends the answer to a paused request now, or, for a document (`document_tab` non-zero) of a tab
// with a worker still held at its start, once no worker of that tab is.
void answer_pause(EngineState& state, std::uint32_t document_tab, const std::optional<std::string>& session,
                  std::string_view method, Json params);
// Sends the answers whose tabs no longer hold a worker at its start; after every change of those.
void release_document_answers(EngineState& state);

}  // namespace vorn::engine
