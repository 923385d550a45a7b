#pragma once
// A write to a pipe or socket whose reader is gone raises SIGPIPE, which would end the whole
// application. Threads that write where no flag can prevent it (splice, sendfile, a child's
// input) keep the signal blocked, so such a write fails with EPIPE instead. Children get the
// default mask back when they start.

namespace vorn {

void block_sigpipe_on_this_thread();

}  // namespace vorn
