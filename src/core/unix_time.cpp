/*
 * Reads the system clock in whole seconds, clamping a negative count before the cast to unsigned.
 */
#include "core/unix_time.hpp"

#include <chrono>

namespace vorn {

std::uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace vorn
