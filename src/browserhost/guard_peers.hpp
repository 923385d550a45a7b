#pragma once
// Which of the guard's connections come from the dedicated browser: the system's table of TCP
// connections names each client socket, and the browser's processes hold some of them.
#include <sys/types.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace vorn {

// The client ports of the connections to 127.0.0.1:`guard_port` that one of `processes` holds.
std::unordered_set<std::uint16_t> ports_held_by(const std::vector<pid_t>& processes, std::uint16_t guard_port);

}  // namespace vorn
