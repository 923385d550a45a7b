#pragma once
// A flag raised once, which any number of coroutines can await (each wait can also be cancelled).
// Raising it may happen on any thread.
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vorn {

class StopSignal {
 public:
  StopSignal();
  void raise() const;
  bool raised() const;
  // Completes once raised (at once when it already is).
  boost::asio::awaitable<void> wait() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vorn
