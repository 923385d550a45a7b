#include "platform/process_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vorn {

std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::optional<ProcessStat> process_stat(pid_t pid) {
  const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  // "pid (name) state ppid pgrp session ...": the name may hold anything, so read after its last ")".
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat stat{.pid = pid};
  if (!(fields >> stat.state >> stat.parent >> stat.group >> stat.session)) return std::nullopt;
  std::string skipped;
  for (int field = 7; field <= 21; ++field)
    if (!(fields >> skipped)) return std::nullopt;
  if (!(fields >> stat.start_time)) return std::nullopt;
  return stat;
}

std::vector<ProcessStat> process_table() {
  std::vector<ProcessStat> table;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0' || pid <= 0) continue;
    if (auto stat = process_stat(static_cast<pid_t>(pid))) table.push_back(*stat);
  }
  return table;
}

std::vector<ProcessStat> own_line() {
  std::vector<ProcessStat> line;
  for (auto at = process_stat(::getpid()); at; at = at->parent > 0 ? process_stat(at->parent) : std::nullopt) {
    line.push_back(*at);
    if (line.size() > 4096) break;  // a table that changed under the walk could loop
  }
  return line;
}

bool reaches_own_line(pid_t pid, bool group) {
  if (pid <= 1) return true;
  for (const auto& process : own_line()) {
    if (process.pid == pid || process.session == pid || (group && process.group == pid)) return true;
  }
  return false;
}

std::uint64_t process_activity(pid_t pid) {
  std::uint64_t activity = 0;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (std::filesystem::directory_iterator it(tasks, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    // "time on the processor, time waiting to run, times run"
    unsigned long long on_cpu = 0, waited = 0, runs = 0;
    const std::string text = read_proc_file(it->path().string() + "/schedstat");
    if (std::sscanf(text.c_str(), "%llu %llu %llu", &on_cpu, &waited, &runs) == 3) activity += on_cpu + runs;
  }
  return activity;
}

}  // namespace vorn
