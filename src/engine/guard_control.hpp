#pragma once
// What the engine needs of the guard proxy in front of its browser. The browser session gives the
// engine its guard through this interface; tests give a double.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorn {
class Guard;
}

namespace vorn::engine {

class GuardControl {
 public:
  virtual ~GuardControl() = default;
  // Closed lets nothing through; the engine opens it once its interception is in force.
  virtual void open() = 0;
  // Answers false when the guard stays open (the lock did not take).
  virtual bool lock() = 0;
  virtual void person_mode(bool person_has_browser) = 0;
  virtual void close() = 0;
  // Interception answered every set-up command so far.
  virtual void rules_ready() = 0;
  // Nothing when the browser may connect to that host and port, else the guard's refusal sentence.
  virtual boost::asio::awaitable<std::optional<std::string>> check(std::string host, std::uint16_t port) = 0;
  // While locked: the guard lets this destination through for a while, the engine allowed it.
  virtual void resolve_cache(std::string host, std::uint16_t port) = 0;
  // The secret the guard marks its own answers with (`answer_mark_header`); never empty when it
  // marks them.
  virtual std::string answer_mark() const = 0;
};

// The browser session's guard proxy, steered by the engine.
std::shared_ptr<GuardControl> guard_control_for(std::shared_ptr<Guard> guard);

}  // namespace vorn::engine
