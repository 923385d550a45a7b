#include "workspace/turn_processes.hpp"

#include "core/ids.hpp"
#include "platform/beneath.hpp"
#include "platform/process_table.hpp"
#include "platform/session_sweep.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// The notes of a record folder: a process as "PID START", a mark as it is. A turn's mark is noted
// as `turn-mark`; `mark` is what earlier versions noted for turns and terminal commands alike.
constexpr const char* keeper_note = "keeper";
constexpr const char* command_note = "command";
constexpr const char* turn_mark_note = "turn-mark";
constexpr const char* earlier_mark_note = "mark";
// Every note is a few dozen bytes.
constexpr std::size_t note_limit = 4'096;

struct NotedProcess {
  pid_t pid = 0;
  unsigned long long start_time = 0;
};

// The process a note names; nothing when there is no note, an error when it is not one.
std::expected<std::optional<NotedProcess>, std::string> noted_process(const fs::path& record, const char* name) {
  auto text = read_record_note(record, name, note_limit);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  std::istringstream in(**text);
  NotedProcess noted;
  std::string rest;
  if (!(in >> noted.pid >> noted.start_time) || noted.pid <= 0 || in >> rest) {
    return std::unexpected(std::string(name) + " names no process");
  }
  return noted;
}

std::expected<std::string, std::string> noted_mark(const fs::path& record, const char* name) {
  auto text = read_record_note(record, name, note_limit);
  if (!text) return std::unexpected(text.error());
  std::istringstream in(text->value_or(""));
  std::string mark;
  in >> mark;
  return mark;
}

// The noted process while it still runs: the same id with the same start time.
std::optional<ProcessStat> still_running(const NotedProcess& noted) {
  auto now = process_stat(noted.pid);
  if (!now || now->start_time != noted.start_time || now->state == 'Z') return std::nullopt;
  return now;
}

bool write_note(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

fs::path new_record(const fs::path& cache_dir) {
  if (cache_dir.empty()) return {};
  const fs::path record = turn_records(cache_dir) / new_uuid();
  std::error_code error;
  fs::create_directories(record, error);
  return error ? fs::path() : record;
}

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
  const fs::path record = new_record(cache_dir);
  if (!record.empty()) write_note(record / turn_mark_note, mark);
  return record;
}

void record_turn_keeper(const fs::path& record, pid_t keeper) {
  const auto started = start_time(keeper);
  if (!started) return;  // already gone
  write_note(record / keeper_note, std::to_string(keeper) + ' ' + *started);
}

fs::path new_command_record(const fs::path& cache_dir, pid_t shell) {
  const auto started = start_time(shell);
  if (!started) return {};
  const fs::path record = new_record(cache_dir);
  if (!record.empty() && !write_note(record / command_note, std::to_string(shell) + ' ' + *started)) {
    std::error_code ignored;
    fs::remove_all(record, ignored);
    return {};
  }
  return record;
}

std::expected<std::optional<std::string>, std::string> read_record_note(const fs::path& record, const char* name,
                                                                        std::size_t limit) {
  auto folder = open_folder(record);
  if (!folder) return std::unexpected("the record is not a folder (" + std::string(std::strerror(folder.error())) + ")");
  auto opened = open_entry_at(folder->get(), name, O_RDONLY | O_NOFOLLOW);
  if (!opened && opened.error() == ENOENT) return std::nullopt;
  if (!opened) return std::unexpected(std::string(name) + ": " + std::strerror(opened.error()));
  if (!S_ISREG(opened->info.st_mode)) return std::unexpected(std::string(name) + " is not a regular file");
  if (static_cast<std::size_t>(opened->info.st_size) > limit) return std::unexpected(std::string(name) + " is too large");
  std::string text(limit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t read = ::read(opened->fd.get(), text.data() + got, text.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return std::unexpected(std::string(name) + ": " + std::strerror(errno));
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  if (got > limit) return std::unexpected(std::string(name) + " is too large");  // it grew
  text.resize(got);
  return text;
}

void log_dropped_record(const fs::path& record, const std::string& why) {
  std::fprintf(stderr, "vorn-desktop: dropped the run record %s: %s\n", record.c_str(), why.c_str());
}

std::expected<void, std::string> end_recorded_processes(const fs::path& record) {
  // Every note is read before anything is ended: a record with an unreadable note ends nothing.
  auto keeper = noted_process(record, keeper_note);
  if (!keeper) return std::unexpected(keeper.error());
  auto command = noted_process(record, command_note);
  if (!command) return std::unexpected(command.error());
  auto mark = noted_mark(record, turn_mark_note);
  if (!mark) return std::unexpected(mark.error());
  auto earlier_mark = noted_mark(record, earlier_mark_note);
  if (!earlier_mark) return std::unexpected(earlier_mark.error());
  // An earlier version marked terminal commands as it marked turns, and what a command left after it
  // ended is the person's: only a mark beside a keeper is surely a turn's.
  if (mark->empty() && *keeper) mark = std::move(*earlier_mark);

  // The keeper first: ending a marked process below it first would hand what that held, the
  // unmarked too, to init.
  if (*keeper) {
    // A keeper leads the session it was started in.
    if (auto now = still_running(**keeper); now && now->session == (*keeper)->pid) end_session_and_below((*keeper)->pid);
  }
  if (!mark->empty()) end_marked_processes(*mark);
  if (*command) {
    // The shell leads the command's process group; once it ended, what is left is the person's.
    if (auto now = still_running(**command); now && now->group == (*command)->pid) ::kill(-(*command)->pid, SIGKILL);
  }
  return {};
}

}  // namespace vorn
