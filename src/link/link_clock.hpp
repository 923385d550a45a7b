#pragma once
// The link's sense of time: its back-off waits, silence deadline and stability rule read this
// clock, so tests can drive them without waiting.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace vorn {

class LinkClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~LinkClock() = default;
  virtual time_point now() const = 0;
  // Completes at `when`; a cancelled wait completes early.
  virtual boost::asio::awaitable<void> wait_until(time_point when) = 0;
};

std::shared_ptr<LinkClock> steady_link_clock();

}  // namespace vorn
