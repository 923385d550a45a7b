#pragma once
// A name server of a test's own on UDP port 53 of a loopback address (127.0.0.1 unless told; inside
// a private network of the test): each
// name it is given answers its IPv4 address after its delay, or never; any other name answers "no
// such name" at once. Reached through a resolv.conf bound over the system's, it is what the
// system's own lookups ask.
#include "support/fixtures.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn::testing {

class TestNameServer {
 public:
  struct Answer {
    std::string address;  // IPv4
    std::chrono::milliseconds delay{0};
    bool silent = false;  // never answered
  };

  explicit TestNameServer(const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (bound_) thread_ = std::thread([this] { serve(); });
  }
  ~TestNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return bound_; }

  void set(const std::string& name, Answer answer) {
    std::lock_guard hold(lock_);
    names_[name] = std::move(answer);
  }
  // How many questions for `name` have come.
  int asked(const std::string& name) {
    std::lock_guard hold(lock_);
    return asked_[name];
  }
  // Every name asked for so far, in order of name.
  std::vector<std::string> names_asked() {
    std::lock_guard hold(lock_);
    std::vector<std::string> names;
    for (const auto& [name, count] : asked_)
      if (count > 0) names.push_back(name);
    return names;
  }
  // When `name` was first asked for, if it was.
  std::optional<std::chrono::steady_clock::time_point> first_asked(const std::string& name) {
    std::lock_guard hold(lock_);
    auto found = first_asked_.find(name);
    if (found == first_asked_.end()) return std::nullopt;
    return found->second;
  }

 private:
  struct Reply {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
    sockaddr_in to;
  };

  void serve() {
    std::vector<Reply> waiting;
    while (!stop_) {
      pollfd watch{fd_, POLLIN, 0};
      ::poll(&watch, 1, 10);
      const auto now = std::chrono::steady_clock::now();
      for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->due > now) {
          ++it;
          continue;
        }
        ::sendto(fd_, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<sockaddr*>(&it->to), sizeof it->to);
        it = waiting.erase(it);
      }
      if (!(watch.revents & POLLIN)) continue;
      char packet[512];
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t got = ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (got < 12) continue;
      if (auto reply = answer(std::string(packet, static_cast<std::size_t>(got)), now)) {
        reply->to = from;
        waiting.push_back(std::move(*reply));
      }
    }
  }

  std::optional<Reply> answer(const std::string& query, std::chrono::steady_clock::time_point now) {
    // The question: labels up to an empty one, then its type and class.
    std::string name;
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) {
      auto length = static_cast<unsigned char>(query[at]);
      if (at + 1 + length > query.size()) return std::nullopt;
      if (!name.empty()) name += '.';
      name.append(query, at + 1, length);
      at += 1 + length;
    }
    if (at + 5 > query.size()) return std::nullopt;
    const std::size_t question_end = at + 5;
    const int type = static_cast<unsigned char>(query[at + 1]) << 8 | static_cast<unsigned char>(query[at + 2]);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });

    Answer known;
    bool found = false;
    {
      std::lock_guard hold(lock_);
      ++asked_[name];
      first_asked_.try_emplace(name, now);
      if (auto entry = names_.find(name); entry != names_.end()) {
        known = entry->second;
        found = true;
      }
    }
    if (found && known.silent) return std::nullopt;
    const bool with_address = found && type == 1;
    std::string reply = query.substr(0, question_end);
    reply[2] = static_cast<char>(0x81);                 // an answer to a recursive question
    reply[3] = static_cast<char>(found ? 0x80 : 0x83);  // recursion available; "no such name"
    reply[4] = 0, reply[5] = 1;                         // one question
    reply[6] = 0, reply[7] = with_address ? 1 : 0;      // answers
    std::fill(reply.begin() + 8, reply.begin() + 12, '\0');
    if (with_address) {
      in_addr address{};
      ::inet_pton(AF_INET, known.address.c_str(), &address);
      const char record[] = {'\xC0', '\x0C', 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
      reply.append(record, sizeof record);
      reply.append(reinterpret_cast<const char*>(&address), 4);
    }
    return Reply{now + known.delay, std::move(reply), {}};
  }

  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, Answer> names_;
  std::map<std::string, int> asked_;
  std::map<std::string, std::chrono::steady_clock::time_point> first_asked_;
};

// Gives the calling thread (before it starts any other) a network with only a loopback device and
// a mount table of its own in which /etc/resolv.conf is `resolv` (naming 127.0.0.1 unless told)
// and /etc/hosts names only this computer and the `hosts` lines; the error says why this computer
// cannot (the caller skips then). Both files are kept in `scratch`, where a test may rewrite them.
inline std::expected<void, std::string> private_network_with_own_name_server(
    const std::filesystem::path& scratch, const std::string& resolv = "nameserver 127.0.0.1\n",
    const std::string& hosts = "") {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return std::unexpected(std::string("unshare: ") + std::strerror(errno));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::unexpected(std::string("making the mounts private: ") + std::strerror(errno));
  for (const auto& [file, text] : {std::pair{"resolv.conf", resolv},
                                   std::pair{"hosts", "127.0.0.1 localhost\n::1 localhost\n" + hosts}}) {
    const std::filesystem::path kept = scratch / file;
    const std::filesystem::path system = std::filesystem::path("/etc") / file;
    write_file(kept, text);
    if (::mount(kept.c_str(), system.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::unexpected("binding " + system.string() + ": " + std::strerror(errno));
  }
  if (std::system("ip link set lo up") != 0) return std::unexpected(std::string("the loopback device stays down"));
  return {};
}

}  // namespace vorn::testing
