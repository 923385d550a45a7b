#pragma once
// The guard as the benchmarks run it: open, on the runtime's connection threads, with every name
// leading to 127.0.0.1 (the rules refuse this computer's own addresses).
#include "browserhost/guard.hpp"
#include "ground/runtime.hpp"

namespace bench {

inline vorn::GuardHandle start_open_guard(vorn::Runtime& runtime) {
  vorn::GuardConfig config = vorn::guard_config({});
  config.initial_mode = vorn::GuardMode::open;
  config.connection_executors = runtime.connection_executors();
  config.target_check = [](std::string, std::uint32_t) -> boost::asio::awaitable<vorn::GuardCheck> {
    co_return std::vector{boost::asio::ip::make_address("127.0.0.1")};
  };
  return *vorn::guard_start(runtime.executor(), std::move(config));
}

}  // namespace bench
