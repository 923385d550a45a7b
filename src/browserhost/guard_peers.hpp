#pragma once
// Which of the guard's connections come from the dedicated browser: the system's table of TCP
// connections names each socket's two ends, and the browser's processes hold some of the sockets.
#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <set>
#include <vector>

namespace vorn {

// The client ends (address and port together) of the connections to 127.0.0.1:`guard_port` whose
// sockets one of `processes` holds.
std::set<boost::asio::ip::tcp::endpoint> endpoints_held_by(const std::vector<pid_t>& processes,
                                                           std::uint16_t guard_port);

}  // namespace vorn
