/*
 * Keeps the engine's single armed submission and its set of used approval ids. An id is marked
 * before its send is armed; the send is then polled and finally taken out.
 */
#include "engine/approved_send_loop.hpp"

#include "engine/tabs.hpp"

namespace vorn::engine {

namespace {
constexpr std::size_t max_used_approvals = 10'000;
}

void keep_approval(EngineState& state, const std::string& approval_id) { state.used_approvals.erase(approval_id); }

bool mark_approval_used(EngineState& state, const std::string& approval_id) {
  // A full set refuses new ids instead of forgetting old ones, which would make a spent approval
  // usable again.
  if (state.used_approvals.contains(approval_id) || state.used_approvals.size() >= max_used_approvals) return false;
  state.used_approvals.insert(approval_id);
  return true;
}

void arm_approved(EngineState& state, ApprovedSend send) {
  if (auto* tab = state.find_tab(send.submission.tab)) {
    tab->watch = page_differs(*tab) ? 1 : 0;
    tab->loader_id.reset();
  }
  // Must come before the move below, which empties `send`.
  if (send.scripts_running) let_page_scripts_run(state, *send.scripts_running);
  state.approved_send = std::move(send);
}

// Reads without changing anything; a request key is what turns armed into matched.
SendPoll poll_approved(const EngineState& state) {
  if (!state.approved_send) return {};
  const auto& send = *state.approved_send;
  return {send.submission.request_key ? SendPoll::Stage::matched : SendPoll::Stage::armed, send.gone_out,
          send.outcome_detail.has_value() || send.answered};
}

std::optional<ApprovedSend> take_approved(EngineState& state) {
  auto taken = std::move(state.approved_send);
  // A moved-from optional still holds a value, so without this a send would seem armed.
  state.approved_send.reset();
  if (taken && taken->scripts_running) refreeze_page(state, *std::exchange(taken->scripts_running, std::nullopt));
  return taken;
}

}  // namespace vorn::engine
