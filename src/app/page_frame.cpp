/*
 * Keeps one process-wide atomic flag that a command stores and other code loads by reference.
 */
#include "app/page_frame.hpp"

namespace vorn {

std::atomic<bool>& page_frame_live_flag() {
  static std::atomic<bool> live{false};
  return live;
}

CommandResult page_frame_live(CommandContext& ctx) {
  page_frame_live_flag().store(ctx.args.boolean("live"));
  return Json(nullptr);
}

}  // namespace vorn
