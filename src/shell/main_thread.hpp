#pragma once
// Work for the GTK main thread, posted from any thread. All window and web view calls go this way.
#include <functional>

namespace vorn::shell {

// Runs `work` on the main loop's thread at its next turn; never runs it inline.
void post_to_main(std::function<void()> work);

}  // namespace vorn::shell
