#include "workspace/turn_processes.hpp"

#include "core/ids.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iterator>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A process that forks as fast as it is killed could otherwise keep this busy for ever.
constexpr int kill_rounds = 50;

// Processes (not threads) whose environment holds exactly `entry`; zombies have none left.
std::vector<pid_t> marked_processes(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0' || pid <= 0 || pid == ::getpid()) continue;
    std::ifstream environ(it->path() / "environ", std::ios::binary);
    if (!environ) continue;
    const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t stop = text.find('\0', at);
      const std::size_t length = (stop == std::string::npos ? text.size() : stop) - at;
      if (text.compare(at, length, entry) == 0) {
        found.push_back(static_cast<pid_t>(pid));
        break;
      }
      at += length + 1;
    }
  }
  return found;
}

}  // namespace

std::string new_turn_mark() { return new_uuid(); }

void end_marked_processes(const std::string& mark) {
  const std::string entry = std::string(turn_mark_variable) + "=" + mark;
  for (int round = 0; round < kill_rounds; ++round) {
    const auto found = marked_processes(entry);
    if (found.empty()) return;
    for (pid_t pid : found) ::kill(pid, SIGKILL);
    for (pid_t pid : found) {
      // Only a process that is our child can be reaped here; the others are their parents' to reap.
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a kill lands asynchronously
  }
}

}  // namespace vorn
