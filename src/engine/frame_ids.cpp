/*
 * Flattens the nested frame tree into one list by recursion. A missing or mistyped member yields
 * fewer ids rather than an error, so an empty list is a possible answer.
 */
#include "engine/frame_ids.hpp"

namespace vorn::engine {

namespace {

constexpr std::size_t max_frames = 200;

void collect(const Json& node, std::vector<std::string>& ids, int depth) {
  // The root is depth 0, so a frame at depth 64 is still read and its children are not.
  if (ids.size() >= max_frames || !node.is_object() || depth > 64) return;
  auto frame = node.find("frame");
  if (frame != node.end() && frame->is_object()) {
    auto id = frame->find("id");
    if (id != frame->end() && id->is_string() && !id->get_ref<const std::string&>().empty() &&
        id->get_ref<const std::string&>().size() <= 256)
      ids.push_back(id->get<std::string>());
  }
  // Children are visited even when the node's own id was passed over.
  auto children = node.find("childFrames");
  if (children == node.end() || !children->is_array()) return;
  for (const auto& child : *children) collect(child, ids, depth + 1);
}

}  // namespace

std::vector<std::string> collect_frame_ids(const Json& frame_tree_answer) {
  std::vector<std::string> ids;
  if (frame_tree_answer.is_object() && frame_tree_answer.contains("frameTree"))
    collect(frame_tree_answer["frameTree"], ids, 0);
  return ids;
}

}  // namespace vorn::engine
