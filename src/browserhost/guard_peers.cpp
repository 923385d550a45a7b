#include "browserhost/guard_peers.hpp"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

namespace vorn {
namespace {

std::uint16_t port_of(const std::string& address) {
  auto colon = address.rfind(':');
  unsigned port = 0;
  if (colon == std::string::npos) return 0;
  std::from_chars(address.data() + colon + 1, address.data() + address.size(), port, 16);
  return static_cast<std::uint16_t>(port);
}

bool is_loopback_v4(const std::string& address) {
  // The kernel writes the IPv4 address as one 32-bit word in host order: 127.0.0.1 is 0100007F
  // here, and ::ffff:127.0.0.1 ends with it.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string_view host(address.data(), colon);
  return host == "0100007F" || host == "7F000001" || host == "0000000000000000FFFF00000100007F";
}

// Socket inode to client port, for the connections to the guard in one of the kernel's tables.
void read_table(const char* table, std::uint16_t guard_port, std::unordered_map<unsigned long, std::uint16_t>& out) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // the heading
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (inode != 0 && port_of(remote) == guard_port && is_loopback_v4(remote)) out[inode] = port_of(local);
  }
}

}  // namespace

std::unordered_set<std::uint16_t> ports_held_by(const std::vector<pid_t>& processes, std::uint16_t guard_port) {
  std::unordered_map<unsigned long, std::uint16_t> clients;
  read_table("/proc/net/tcp", guard_port, clients);
  read_table("/proc/net/tcp6", guard_port, clients);
  std::unordered_set<std::uint16_t> ports;
  if (clients.empty()) return ports;
  constexpr std::string_view socket_prefix = "socket:[";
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
      if (error != std::errc() || end != text.data() + text.size()) continue;
      if (auto found = clients.find(inode); found != clients.end()) ports.insert(found->second);
    }
    ::closedir(fds);
  }
  return ports;
}

}  // namespace vorn
