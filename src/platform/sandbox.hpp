#pragma once
// The agent sandbox on Linux is bubblewrap. Whether it works here (installed, and able to make
// its namespaces for this user) is asked once per process.
#include <string_view>

namespace vorn {

inline constexpr std::string_view bwrap_program = "/usr/bin/bwrap";

// True when bubblewrap ran a trivial program inside the same kind of sandbox a turn gets.
// The first caller runs the probe; later callers get its answer.
bool sandbox_available();

}  // namespace vorn
