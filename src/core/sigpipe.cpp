/*
 * Blocks SIGPIPE for the calling thread; a thread-local flag lets later calls on that thread
 * return at once.
 */
#include "core/sigpipe.hpp"

#include <csignal>

#include <pthread.h>

namespace vorn {

void block_sigpipe_on_this_thread() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  blocked = true;
}

}  // namespace vorn
