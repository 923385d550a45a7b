#pragma once
// Live processes found by their command lines, for tests that must show a browser left nothing,
// and the children a test process left unreaped.
#include "platform/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::testing {

// Live processes other than this one, each with its command line (its arguments joined by spaces),
// whose command line contains `text`. A process that ends while it is read is left out.
inline std::vector<std::pair<pid_t, std::string>> processes_with_command_lines(const std::string& text) {
  std::vector<std::pair<pid_t, std::string>> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    const int file = ::open(("/proc/" + name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) continue;
    std::string cmdline;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(file, chunk, sizeof chunk)) > 0) cmdline.append(chunk, static_cast<std::size_t>(got));
    ::close(file);
    if (got != 0) continue;
    while (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) found.emplace_back(pid, std::move(cmdline));
  }
  ::closedir(proc);
  return found;
}

// Whether `ancestor` is `pid` or one of its parents, read from /proc; a process that ends while it
// is read descends from no one.
inline bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == ancestor) return true;
    const int file = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    char stat[512];
    const ssize_t got = ::read(file, stat, sizeof stat - 1);
    ::close(file);
    if (got <= 0) return false;
    // "pid (command) state ppid ...": the command may hold spaces and parentheses, the last ')' ends it.
    const std::string_view line(stat, static_cast<std::size_t>(got));
    const std::size_t end = line.rfind(')');
    if (end == std::string_view::npos || end + 4 >= line.size()) return false;
    pid = static_cast<pid_t>(std::atoi(stat + end + 4));
  }
  return false;
}

// Live processes other than this one whose command line contains `text`: a browser's helpers
// carry its profile folder too.
inline std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& [pid, cmdline] : processes_with_command_lines(text)) found.push_back(pid);
  return found;
}

inline std::vector<pid_t> processes_naming(const std::filesystem::path& path) { return processes_naming(path.string()); }

// Each such process as "<pid>: <its arguments joined by spaces>", for a failure that shows what
// was left running.
inline std::vector<std::string> command_lines_naming(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& [pid, cmdline] : processes_with_command_lines(text)) found.push_back(std::to_string(pid) + ": " + cmdline);
  return found;
}

// The children of this process that ended and were never reaped.
inline std::vector<pid_t> zombie_children() {
  std::vector<pid_t> found;
  for (const auto& process : process_table())
    if (process.parent == ::getpid() && process.state == 'Z') found.push_back(process.pid);
  return found;
}

}  // namespace vorn::testing
