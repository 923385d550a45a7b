#pragma once
// Which of the guard's connections come from the dedicated browser: the kernel names the socket at
// the client end of one connection, and the browser's processes hold their sockets as descriptors.
#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace vorn {

// The inode of the client's socket of the TCP connection `client` -> `server` on this computer,
// asked of the kernel for that one connection (sock_diag): 0 once the client has let go of its
// socket, nothing when the kernel cannot be asked.
std::optional<std::uint64_t> client_socket_inode(const boost::asio::ip::tcp::endpoint& client,
                                                 const boost::asio::ip::tcp::endpoint& server);

// The socket inodes among the descriptors of `processes`: their own descriptors only.
std::unordered_set<std::uint64_t> sockets_of(const std::vector<pid_t>& processes);

}  // namespace vorn
