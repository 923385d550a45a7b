#include "ground/runtime.hpp"

#include "core/sigpipe.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace vorn {

std::uint64_t raise_descriptor_limit() {
  // Children inherit the limit; a very high one makes programs that close every descriptor slow.
  constexpr rlim_t wanted = 65536;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlim_t target = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(limit.rlim_max, wanted);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    limit.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

namespace {

// The cores this thread may run on, as `nproc` counts them: a process held to two cores of eight
// that ran eight workers paid for each wake-up of the idle ones and gained nothing.
unsigned usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::thread::hardware_concurrency();
}

}  // namespace

RuntimeThreads application_threads() {
  const unsigned cores = std::max(2u, usable_cores());
  return {std::min(cores, 8u), 8};
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i)
    workers_.emplace_back([this] {
      // A browser that ended while the engine spoke to it must not end the application.
      block_sigpipe_on_this_thread();
      io_.run();
    });
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
    auto& connection = *connection_threads_.emplace_back(std::make_unique<ConnectionThread>());
    connection.thread = std::thread([&io = connection.io] {
      block_sigpipe_on_this_thread();
      io.run();
    });
  }
}

boost::asio::any_io_executor Runtime::connection_executor() {
  std::size_t turn = next_connection_thread_.fetch_add(1, std::memory_order_relaxed);
  return connection_threads_[turn % connection_threads_.size()]->io.get_executor();
}

std::vector<boost::asio::any_io_executor> Runtime::connection_executors() {
  std::vector<boost::asio::any_io_executor> all;
  for (auto& connection : connection_threads_) all.push_back(connection->io.get_executor());
  return all;
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  for (auto& connection : connection_threads_) {
    connection->work.reset();
    connection->io.stop();
    if (connection->thread.joinable()) connection->thread.join();
  }
  blocking_.stop();
  blocking_.join();
  waiting_.stop();
  waiting_.join();
}

}  // namespace vorn
