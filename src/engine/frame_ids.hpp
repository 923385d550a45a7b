#pragma once
// The frames of one page session, from a Page.getFrameTree answer: the frame, then its children
// depth first. Ids that are not strings of 1 to 256 bytes are passed over; at most 200 are kept.
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vorn::engine {

std::vector<std::string> collect_frame_ids(const Json& frame_tree_answer);

}  // namespace vorn::engine
