#pragma once
// The page-frame-live switch: whether the window `main` may load the page-frame document. Off at
// every start; only the interface turns it on and off.
#include "ground/commands.hpp"

#include <atomic>

namespace vorn {

std::atomic<bool>& page_frame_live_flag();

CommandResult page_frame_live(CommandContext& ctx);

}  // namespace vorn
