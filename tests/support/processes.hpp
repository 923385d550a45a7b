#pragma once
// Live processes found by their command lines, for tests that must show a browser left nothing.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vorn::testing {

// Live processes other than this one whose command line contains `text`: a browser's helpers
// carry its profile folder too.
inline std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file("/proc/" + name + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const pid_t pid = std::stoi(name);
    if (pid != ::getpid() && cmdline.find(text) != std::string::npos) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

inline std::vector<pid_t> processes_naming(const std::filesystem::path& path) { return processes_naming(path.string()); }

// Each such process as "<pid>: <its arguments joined by spaces>", for a failure that shows what
// was left running.
inline std::vector<std::string> command_lines_naming(const std::string& text) {
  std::vector<std::string> found;
  for (pid_t pid : processes_naming(text)) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!line.empty() && line.back() == '\0') line.pop_back();
    std::replace(line.begin(), line.end(), '\0', ' ');
    found.push_back(std::to_string(pid) + ": " + line);
  }
  return found;
}

}  // namespace vorn::testing
