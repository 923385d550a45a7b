#pragma once
// Runs one blocking job (files, databases, processes) on the runtime's blocking pool and awaits
// its value; nothing when the job ended abnormally. The job is a named local of the caller: a
// temporary inside a `co_await` expression is destroyed twice by g++ 12.
#include "ground/app.hpp"
#include "ground/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>

namespace vorn {

template <class Job>
boost::asio::awaitable<std::optional<std::invoke_result_t<Job&>>> run_blocking_job(boost::asio::thread_pool& pool,
                                                                                   Job& job) {
  using Value = std::invoke_result_t<Job&>;
  try {
    co_return co_await boost::asio::co_spawn(
        pool, [&job]() -> boost::asio::awaitable<Value> { co_return job(); }, boost::asio::use_awaitable);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

template <class Job>
boost::asio::awaitable<std::optional<std::invoke_result_t<Job&>>> run_blocking_job(const App& app, Job& job) {
  co_return co_await run_blocking_job(app.runtime().blocking(), job);
}

}  // namespace vorn
