/*
 * Holds back answers for a tab while a dedicated worker in it still has an entry in arming, and
 * sends them once none has. answer_pause queues or sends; release_document_answers repeats the
 * same test on the queue, so it has to run after arming or sessions change. The queue lives in
 * EngineState.
 */
#include "engine/document_gate.hpp"

namespace vorn::engine {

namespace {

// Only a dedicated worker outlives its document's departure long enough to run: a frame goes
// with its parent's document, and a page is never detached by its own navigation.
bool tab_holds_worker(const EngineState& state, std::uint32_t tab) {
  for (const auto& [session_id, calls] : state.arming)
    if (auto entry = state.sessions.find(session_id); entry != state.sessions.end() &&
                                                      entry->second.kind == TargetKind::worker &&
                                                      entry->second.in_tab && entry->second.tab_id == tab)
      return true;
  return false;
}

}  // namespace

// A known frame decides before the session does. 0 means neither led to a tab, and answer_pause
// sends at once for 0.
std::uint32_t requesting_page(const EngineState& state, const std::string& frame_id,
                              const std::optional<std::string>& session) {
  if (auto frame = state.frames.find(frame_id); frame != state.frames.end()) return frame->second.tab_id;
  if (session)
    if (auto entry = state.sessions.find(*session); entry != state.sessions.end() && entry->second.in_tab)
      return entry->second.tab_id;
  return 0;
}

void answer_pause(EngineState& state, std::uint32_t document_tab, const std::optional<std::string>& session,
                  std::string_view method, Json params) {
  if (document_tab != 0 && tab_holds_worker(state, document_tab)) {
    state.document_answers.push_back(HeldAnswer{document_tab, session, std::string(method), std::move(params)});
    return;
  }
  send_command(state, session ? &*session : nullptr, method, params);
}

void release_document_answers(EngineState& state) {
  if (state.document_answers.empty()) return;
  std::vector<HeldAnswer> still_held;
  // Each answer is judged by its own tab: with answers for tabs 3, 5, 3 and a worker arming only
  // in 3, the one for 5 goes out and the other two stay in order.
  for (auto& answer : std::exchange(state.document_answers, {})) {
    if (tab_holds_worker(state, answer.tab)) still_held.push_back(std::move(answer));
    else send_command(state, answer.session ? &*answer.session : nullptr, answer.method, answer.params);
  }
  state.document_answers = std::move(still_held);
}

}  // namespace vorn::engine
