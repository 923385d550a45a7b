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

// The notes of a record folder: the turn keeper as "PID START", the mark as it is.
fs::path keeper_file(const fs::path& record) { return record / "keeper"; }
fs::path mark_file(const fs::path& record) { return record / "mark"; }

}  // namespace

std::string new_turn_mark() { return new_uuid(); }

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

fs::path turn_records(const fs::path& cache_dir) { return cache_dir / "turns"; }

fs::path new_turn_record(const fs::path& cache_dir, const std::string& mark) {
  if (cache_dir.empty()) return {};
  const fs::path record = turn_records(cache_dir) / new_uuid();
  std::error_code error;
  fs::create_directories(record, error);
  if (!error) std::ofstream(mark_file(record)) << mark;
  return record;
}

void record_turn_keeper(const fs::path& record, pid_t keeper) {
  const auto started = start_time(keeper);
  if (!started) return;  // already gone
  std::ofstream(keeper_file(record)) << keeper << ' ' << *started;
}

void end_recorded_processes(const fs::path& record) {
  // The keeper first: ending a marked process below it first would hand what that held, the
  // unmarked too, to init.
  std::ifstream keeper_note(keeper_file(record));
  pid_t keeper = 0;
  std::string started;
  if (keeper_note >> keeper >> started && keeper > 0) {
    const auto now = process_stat(keeper);
    // A keeper leads the session it was started in.
    if (now && std::to_string(now->start_time) == started && now->session == keeper) end_session_and_below(keeper);
  }
  std::string mark;
  if (std::ifstream(mark_file(record)) >> mark && !mark.empty()) end_marked_processes(mark);
}

}  // namespace vorn
