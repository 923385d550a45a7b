#pragma once
// The approved submission's steps that run on the engine's loop, where the armed submission and
// the used approval ids live.
#include <optional>
#include <string>

#include "engine/approved_send.hpp"
#include "engine/engine_state.hpp"

namespace vorn::engine {

// Marks an approval id as used; false when it was used before or 10,000 ids are kept already.
bool mark_approval_used(EngineState& state, const std::string& approval_id);
// Makes an approval usable again: only for a send of which nothing left.
void keep_approval(EngineState& state, const std::string& approval_id);

// Arms `send` in place of any earlier one; its tab's watch starts from whether its page is the
// person's, and its loader is forgotten. A send watched as the page's scripts run lets them run.
void arm_approved(EngineState& state, ApprovedSend send);

struct SendPoll {
  enum class Stage : std::uint8_t { none, armed, matched } stage = Stage::none;
  bool gone_out = false;
  bool finished = false;  // an outcome detail is set or the site's answer came
};
SendPoll poll_approved(const EngineState& state);

// The armed submission, leaving none behind; a page whose scripts ran under its watch is stopped again.
std::optional<ApprovedSend> take_approved(EngineState& state);

}  // namespace vorn::engine
