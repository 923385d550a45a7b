#pragma once
// The wall clock in whole seconds, as stored expiry times count it.
#include <cstdint>

namespace vorn {

// Whole seconds since the Unix epoch; a clock before the epoch counts as 0.
std::uint64_t unix_now();

}  // namespace vorn
