#include "app/runtime.hpp"

#include "core/sigpipe.hpp"

namespace vorn {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i)
    workers_.emplace_back([this] {
      // A browser that ended while the engine spoke to it must not end the application.
      block_sigpipe_on_this_thread();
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
