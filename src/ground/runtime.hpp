#pragma once
// The asynchronous runtime: one io_context served by a few worker threads for command tasks and
// long-lived work, a separate pool for short blocking jobs (files, databases, starting processes),
// and a small one for jobs that wait on other processes for seconds (stopping a browser), so that
// these never hold the threads the interface and the link are waiting for.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <thread>
#include <vector>

namespace vorn {

// Lifts the soft limit of open descriptors to the hard one (at most 65536): the browser's guard
// alone holds several hundred while its tunnels are full. Answers the soft limit now in force.
std::uint64_t raise_descriptor_limit();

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

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_;
  boost::asio::thread_pool waiting_{2};
  std::vector<std::thread> workers_;
};

}  // namespace vorn
