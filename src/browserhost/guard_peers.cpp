/*
 * Links a TCP connection on this computer to the process behind it by socket inode number. One
 * function asks the kernel, over netlink, for the inode of the connection's client end; the other
 * collects the inodes of the sockets that given processes hold, from their descriptors in /proc. A
 * connection belongs to one of those processes when its inode is in that set.
 */
#include "browserhost/guard_peers.hpp"

#include "core/owned_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace vorn {

// None means the kernel gave no usable answer, while 0 means no socket is held at the client end.
// Callers must keep the two apart: `evict_outsider` skips the first and may evict the second.
std::optional<std::uint64_t> client_socket_inode(const boost::asio::ip::tcp::endpoint& client,
                                                 const boost::asio::ip::tcp::endpoint& server) {
  if (client.address().is_v4() != server.address().is_v4()) return std::nullopt;
  OwnedFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink) return std::nullopt;
  timeval limit{1, 0};  // the kernel answers at once; this only bounds a kernel that never does
  ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;  // one socket by its exact four values, not a dump
  ask.request.sdiag_family = client.address().is_v4() ? AF_INET : AF_INET6;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state is accepted, so a connection already closing is found too.
  ask.request.idiag_states = ~0u;
  // The client is the source here. Both ends are sockets on this computer, and swapping them would
  // find the server's own.
  ask.request.id.idiag_sport = htons(client.port());
  ask.request.id.idiag_dport = htons(server.port());
  // Without this value the kernel would also compare the socket's cookie, which is not known here.
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (client.address().is_v4()) {
    auto from = client.address().to_v4().to_bytes(), to = server.address().to_v4().to_bytes();
    std::memcpy(ask.request.id.idiag_src, from.data(), from.size());
    std::memcpy(ask.request.id.idiag_dst, to.data(), to.size());
  } else {
    auto from = client.address().to_v6().to_bytes(), to = server.address().to_v6().to_bytes();
    std::memcpy(ask.request.id.idiag_src, from.data(), from.size());
    std::memcpy(ask.request.id.idiag_dst, to.data(), to.size());
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof ask)
    return std::nullopt;

  alignas(nlmsghdr) char answer[1024];
  ssize_t got;
  do got = ::recv(netlink.get(), answer, sizeof answer, 0);
  while (got < 0 && errno == EINTR);
  // Reaching the receive time limit ends here as well, as no answer.
  if (got < 0) return std::nullopt;
  auto* header = reinterpret_cast<nlmsghdr*>(answer);
  if (!NLMSG_OK(header, static_cast<unsigned>(got))) return std::nullopt;
  if (header->nlmsg_type == NLMSG_ERROR) {
    // No such connection: the client has gone, as a closed socket holds no inode either.
    auto* error = static_cast<nlmsgerr*>(NLMSG_DATA(header));
    if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT) return 0;
    return std::nullopt;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt;
  return static_cast<inet_diag_msg*>(NLMSG_DATA(header))->idiag_inode;
}

// A process that has exited or whose folder cannot be opened adds nothing, so the set may be
// incomplete.
std::unordered_set<std::uint64_t> sockets_of(const std::vector<pid_t>& processes) {
  constexpr std::string_view socket_prefix = "socket:[";
  std::unordered_set<std::uint64_t> inodes;
  for (pid_t pid : processes) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    OwnedFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd) continue;
    DIR* fds = ::fdopendir(folder_fd.get());
    if (!fds) continue;
    // The directory stream owns the descriptor from here and `closedir` closes it; keeping it in
    // `folder_fd` would close it twice.
    folder_fd.release();
    while (dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      // Room for "socket:[", 20 digits and "]", 29 characters in all. Longer file paths are cut,
      // but do not begin with the prefix.
      char target[64];
      // Relative to the open folder: no path to build and resolve for each descriptor.
      ssize_t size = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target - 1);
      if (size <= 0) continue;
      std::string_view text(target, static_cast<std::size_t>(size));
      if (!text.starts_with(socket_prefix) || !text.ends_with("]")) continue;
      // "socket:[48213]" has 14 characters; less the 8 of the prefix and the bracket, 5 remain:
      // "48213".
      text = text.substr(socket_prefix.size(), text.size() - socket_prefix.size() - 1);
      std::uint64_t inode = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), inode);
      if (error == std::errc() && end == text.data() + text.size()) inodes.insert(inode);
    }
    ::closedir(fds);
  }
  return inodes;
}

}  // namespace vorn
