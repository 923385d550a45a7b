#pragma once
// The asynchronous runtime: one io_context served by a few worker threads for command tasks and
// long-lived work, a separate pool for short blocking jobs (files, databases, starting processes),
// and a small one for jobs that wait on other processes for seconds (stopping a browser), so that
// these never hold the threads the interface and the link are waiting for.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace vorn {

// Lifts the soft limit of open descriptors to the hard one (at most 65536): the browser's guard
// alone holds several hundred while its tunnels are full. Answers the soft limit now in force.
std::uint64_t raise_descriptor_limit();

// The application's threads: a worker per core the process may run on (two at least, eight at
// most) and eight for blocking jobs.
struct RuntimeThreads {
  unsigned workers;
  unsigned blocking;
};
RuntimeThreads application_threads();

class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();
  // Stops both and waits for their threads; running tasks end at their next suspension.
  void stop();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::thread_pool& blocking() { return blocking_; }
  boost::asio::thread_pool& waiting() { return waiting_; }
  // One of as many single-threaded contexts as there are workers, in turn. Work that wakes often for
  // a moment (a proxy connection, a once-a-second watch) and keeps to one of them completes each
  // read, write and timer on the thread that waited for it: on the shared workers every such step
  // woke another thread.
  boost::asio::any_io_executor connection_executor();
  // All of them, for work that keeps a part on each (a listener per context).
  std::vector<boost::asio::any_io_executor> connection_executors();

 private:
  struct ConnectionThread {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
  };
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::unique_ptr<ConnectionThread>> connection_threads_;
  std::atomic<std::size_t> next_connection_thread_{0};
  boost::asio::thread_pool blocking_;
  boost::asio::thread_pool waiting_{2};
  std::vector<std::thread> workers_;
};

}  // namespace vorn
