#include "app/runtime.hpp"

#include <signal.h>

namespace vorn {

namespace {

// A write to a pipe whose reader is gone (a browser that ended while the engine spoke to it)
// raises SIGPIPE, which would end the whole application; with it blocked the write fails with
// EPIPE instead. Children get the default mask back when they start (spawn_child).
void block_sigpipe() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i)
    workers_.emplace_back([this] {
      block_sigpipe();
      io_.run();
    });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  blocking_.stop();
  blocking_.join();
}

}  // namespace vorn
