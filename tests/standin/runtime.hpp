#pragma once
// An asynchronous runtime for tests: an io_context served by two worker threads, and a way to run
// one coroutine on it to its end from the test's own thread. Its threads keep SIGPIPE blocked as
// the application's do: a write to a peer that went away fails instead of ending the test.
#include "core/sigpipe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>
#include <vector>

namespace vorn::standin {

class Runtime {
 public:
  Runtime() {
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] {
        block_sigpipe_on_this_thread();
        io_.run();
      });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future).get();
  }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

}  // namespace vorn::standin
