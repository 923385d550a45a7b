#include "browserhost/guard_peers.hpp"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>

namespace vorn {
namespace {

using boost::asio::ip::tcp;

// The socket inodes among the descriptors of `processes`: their own descriptors only, never all of /proc.
std::unordered_set<unsigned long> sockets_of(const std::vector<pid_t>& processes) {
  constexpr std::string_view socket_prefix = "socket:[";
  std::unordered_set<unsigned long> inodes;
  for (pid_t pid : processes) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (!fds) continue;
    while (dirent* entry = ::readdir(fds)) {
      char target[64];
      const std::string link = folder + "/" + entry->d_name;
      ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
      if (size <= 0) continue;
      std::string_view text(target, static_cast<std::size_t>(size));
      if (!text.starts_with(socket_prefix) || !text.ends_with("]")) continue;
      text = text.substr(socket_prefix.size(), text.size() - socket_prefix.size() - 1);
      unsigned long inode = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), inode);
      if (error == std::errc() && end == text.data() + text.size()) inodes.insert(inode);
    }
    ::closedir(fds);
  }
  return inodes;
}

// "0100007F:1F90": the kernel writes the address as 32-bit words in this computer's byte order,
// the port in plain hexadecimal.
std::optional<tcp::endpoint> endpoint_of(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || (colon != 8 && colon != 32)) return std::nullopt;
  std::array<unsigned char, 16> bytes{};
  for (std::size_t word = 0; word < colon / 8; ++word) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data() + word * 8, text.data() + word * 8 + 8, value, 16);
    if (error != std::errc() || end != text.data() + word * 8 + 8) return std::nullopt;
    std::memcpy(bytes.data() + word * 4, &value, 4);
  }
  unsigned port = 0;
  auto [end, error] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), port, 16);
  if (error != std::errc() || end != text.data() + text.size() || port > 65535) return std::nullopt;
  boost::asio::ip::address address;
  if (colon == 8) {
    address = boost::asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]});
  } else {
    boost::asio::ip::address_v6::bytes_type six;
    std::copy(bytes.begin(), bytes.end(), six.begin());
    boost::asio::ip::address_v6 v6(six);
    address = v6.is_v4_mapped() ? boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6))
                                : boost::asio::ip::address(v6);
  }
  return tcp::endpoint(address, static_cast<std::uint16_t>(port));
}

// The client ends of the connections to the guard in one of the kernel's tables whose socket is
// one of `inodes`.
void read_table(const char* table, std::uint16_t guard_port, const std::unordered_set<unsigned long>& inodes,
                std::set<tcp::endpoint>& out) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // the heading
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (inode == 0 || !inodes.contains(inode)) continue;
    auto client = endpoint_of(local);
    auto server = endpoint_of(remote);
    if (client && server && server->port() == guard_port && server->address() == boost::asio::ip::make_address("127.0.0.1"))
      out.insert(*client);
  }
}

}  // namespace

std::set<tcp::endpoint> endpoints_held_by(const std::vector<pid_t>& processes, std::uint16_t guard_port) {
  std::set<tcp::endpoint> endpoints;
  const auto inodes = sockets_of(processes);
  if (inodes.empty()) return endpoints;
  read_table("/proc/net/tcp", guard_port, inodes, endpoints);
  read_table("/proc/net/tcp6", guard_port, inodes, endpoints);
  return endpoints;
}

}  // namespace vorn
