#include "workspace/turn_processes.hpp"

#include "core/ids.hpp"
#include "platform/process_table.hpp"
#include "platform/session_sweep.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iterator>
#include <optional>
#include <ranges>
#include <set>
#include <string_view>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A process that forks as fast as it is killed could otherwise keep this busy for ever.
constexpr int kill_rounds = 50;

// Calls `visit` with each process (not thread) other than this one and its environment's entries;
// zombies have none left.
template <class Visit>
void each_process_environment(Visit visit) {
  std::error_code error;
  for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0' || pid <= 0 || pid == ::getpid()) continue;
    const std::string text = read_proc_file(it->path() / "environ");
    std::vector<std::string_view> entries;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t stop = text.find('\0', at);
      const std::size_t length = (stop == std::string::npos ? text.size() : stop) - at;
      entries.push_back(std::string_view(text).substr(at, length));
      at += length + 1;
    }
    visit(static_cast<pid_t>(pid), entries);
  }
}

// Processes whose environment holds exactly `entry`.
std::vector<pid_t> marked_processes(const std::string& entry) {
  std::vector<pid_t> found;
  each_process_environment([&](pid_t pid, const std::vector<std::string_view>& entries) {
    if (std::ranges::find(entries, entry) != entries.end()) found.push_back(pid);
  });
  return found;
}

// The start time of a process, which tells it from a later one given the same id.
std::optional<std::string> start_time(pid_t pid) {
  const auto stat = process_stat(pid);
  if (!stat) return std::nullopt;
  return std::to_string(stat->start_time);
}

// The pid namespace this process sees others in; ids from another one mean nothing here.
std::string pid_namespace() {
  std::error_code error;
  const auto target = fs::read_symlink("/proc/self/ns/pid", error).string();
  const auto open = target.find('['), close = target.find(']');
  return open == std::string::npos || close == std::string::npos ? "0" : target.substr(open + 1, close - open - 1);
}

// "PID-START-NAMESPACE" of this process.
const std::string& this_owner() {
  static const std::string owner =
      std::to_string(::getpid()) + "-" + start_time(::getpid()).value_or("0") + "-" + pid_namespace();
  return owner;
}

// Whether the owner a mark names is no longer running. A mark without an owner, or whose owner
// lived in another pid namespace, is never judged.
bool owner_gone(std::string_view mark) {
  const auto dot = mark.find('.');
  if (dot == std::string_view::npos) return false;
  std::vector<std::string> fields;
  for (const auto part : std::views::split(mark.substr(0, dot), '-')) fields.emplace_back(part.begin(), part.end());
  if (fields.size() != 3 || fields[2] != pid_namespace()) return false;
  char* end = nullptr;
  const long pid = std::strtol(fields[0].c_str(), &end, 10);
  if (fields[0].empty() || *end != '\0' || pid <= 0) return false;
  const auto started = start_time(static_cast<pid_t>(pid));
  return !started || *started != fields[1];
}

// The note of a turn's keeper in its record folder: "PID START".
fs::path keeper_file(const fs::path& record) { return record / "keeper"; }

}  // namespace

std::string new_turn_mark() { return this_owner() + "." + new_uuid(); }

std::optional<fs::path> turn_keeper_program() {
  constexpr const char* name = "vorn-turn-keeper";
  std::error_code error;
  std::vector<fs::path> candidates;
  if (fs::path executable = fs::read_symlink("/proc/self/exe", error); !error) {
    candidates.push_back(executable.parent_path() / name);
  }
#ifdef VORN_TURN_KEEPER
  candidates.emplace_back(VORN_TURN_KEEPER);
#endif
  for (const auto& candidate : candidates) {
    if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool run_under_turn_keeper(ChildCommand& command) {
  static const std::optional<fs::path> keeper = turn_keeper_program();
  // A program that cannot be started is left to spawn_child, which answers why.
  if (!keeper || ::access(command.program.c_str(), X_OK) != 0) return false;
  command.args.insert(command.args.begin(), command.program);
  command.program = keeper->string();
  command.under_keeper = true;
  return true;
}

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

std::size_t end_orphaned_marked_processes() {
  const std::string prefix = std::string(turn_mark_variable) + "=";
  std::set<std::string> orphaned;
  each_process_environment([&](pid_t, const std::vector<std::string_view>& entries) {
    for (std::string_view entry : entries)
      if (entry.starts_with(prefix) && owner_gone(entry.substr(prefix.size())))
        orphaned.insert(std::string(entry.substr(prefix.size())));
  });
  for (const auto& mark : orphaned) end_marked_processes(mark);
  return orphaned.size();
}

fs::path turn_records(const fs::path& cache_dir) { return cache_dir / "turns"; }

void record_turn_keeper(const fs::path& record, pid_t keeper) {
  const auto started = start_time(keeper);
  if (!started) return;  // already gone
  std::ofstream(keeper_file(record)) << keeper << ' ' << *started;
}

void end_recorded_keeper(const fs::path& record) {
  std::ifstream in(keeper_file(record));
  pid_t keeper = 0;
  std::string started;
  if (!(in >> keeper >> started) || keeper <= 0) return;
  const auto now = process_stat(keeper);
  // A keeper leads the session it was started in.
  if (now && std::to_string(now->start_time) == started && now->session == keeper) end_session_and_below(keeper);
}

}  // namespace vorn
