#include "workspace/turn_processes.hpp"

#include "core/encoding.hpp"
#include "core/ids.hpp"
#include "core/owned_fd.hpp"
#include "platform/beneath.hpp"
#include "platform/group_stop.hpp"
#include "platform/process_table.hpp"
#include "platform/session_sweep.hpp"
#include "workspace/session_runner.hpp"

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
#include <set>
#include <string_view>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A process that forks as fast as it is killed could otherwise keep this busy for ever.
constexpr int kill_rounds = 50;

// The NUL-separated entries of a /proc file such as environ or cmdline.
std::vector<std::string_view> proc_entries(std::string_view text) {
  std::vector<std::string_view> entries;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t stop = text.find('\0', at);
    const std::size_t length = (stop == std::string::npos ? text.size() : stop) - at;
    entries.push_back(text.substr(at, length));
    at += length + 1;
  }
  return entries;
}

bool is_own_line(pid_t pid, const std::vector<ProcessStat>& line) {
  return std::ranges::any_of(line, [pid](const ProcessStat& own) { return own.pid == pid; });
}

// Calls `visit` with each process (not thread) other than init, this one and its ancestors, and
// its environment's entries; zombies have none left.
template <class Visit>
void each_process_environment(Visit visit) {
  const auto line = own_line();
  std::error_code error;
  for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0' || pid <= 1 || is_own_line(static_cast<pid_t>(pid), line)) continue;
    const std::string text = read_proc_file(it->path() / "environ");
    visit(static_cast<pid_t>(pid), proc_entries(text));
  }
}

using MarkEntries = std::set<std::string, std::less<>>;

MarkEntries mark_entries(const std::vector<std::string>& marks) {
  MarkEntries entries;
  for (const auto& mark : marks) entries.insert(std::string(turn_mark_variable) + "=" + mark);
  return entries;
}

// Processes whose environment holds exactly one of `marks`.
std::vector<pid_t> marked_processes(const MarkEntries& marks) {
  std::vector<pid_t> found;
  each_process_environment([&](pid_t pid, const std::vector<std::string_view>& entries) {
    if (std::ranges::any_of(entries, [&](std::string_view entry) { return marks.contains(entry); })) found.push_back(pid);
  });
  return found;
}

// Kills every process carrying one of `marks`: one look at every process's environment a round,
// however many marks (a start may find thousands of records).
void end_processes_marked(const MarkEntries& marks) {
  if (marks.empty()) return;
  for (int round = 0; round < kill_rounds; ++round) {
    const auto found = marked_processes(marks);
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

// The start time of a process, which tells it from a later one given the same id.
std::optional<std::string> start_time(pid_t pid) {
  const auto stat = process_stat(pid);
  if (!stat) return std::nullopt;
  return std::to_string(stat->start_time);
}

// The notes of a record folder: a process as "PID START" (a command's with its proof after them),
// a mark as it is. A turn's mark is noted as `turn-mark`; `mark` is what earlier versions noted for
// turns and terminal commands alike; `instance` is the instance that made the record.
constexpr const char* keeper_note = "keeper";
constexpr const char* command_note = "command";
constexpr const char* command_seal_note = "command-seal";
constexpr const char* turn_mark_note = "turn-mark";
constexpr const char* earlier_mark_note = "mark";
constexpr const char* instance_note = "instance";
// Every note is a few dozen bytes.
constexpr std::size_t note_limit = 4'096;

// What a command's shell carries in its environment, and a keeper among its arguments, to prove to
// a later start that this application started it (see `proven`).
constexpr const char* run_proof_variable = "VORN_RUN";
constexpr std::string_view keeper_turn_argument = "--turn=";

struct NotedProcess {
  pid_t pid = 0;
  unsigned long long start_time = 0;
  std::string proof;  // a command's; a keeper's is the turn's mark
};

std::string noted_text(pid_t pid, const std::string& started) { return std::to_string(pid) + ' ' + started; }

// The key that seals command records, in the cache folder beside the records (never cleared),
// private to the person: a process the person runs in the agents' sandbox, which hides it, cannot
// seal a record, and a program cannot overwrite what its record says of it.
constexpr const char* seal_key_name = "run-seal.key";
constexpr std::size_t seal_key_bytes = 32;

std::optional<std::string> seal_key(const fs::path& cache_dir) {
  auto text = read_record_note(cache_dir, seal_key_name, seal_key_bytes);
  if (!text || !*text || (*text)->size() != seal_key_bytes) return std::nullopt;
  return std::move(**text);
}

// The cache folder's key, made whole under another name and linked into place, so that an instance
// beside this one reads either none or all of it.
std::optional<std::string> made_seal_key(const fs::path& cache_dir) {
  if (auto key = seal_key(cache_dir)) return key;
  const auto bytes = random_bytes(seal_key_bytes);
  if (!bytes) return std::nullopt;
  const fs::path making = cache_dir / (std::string(seal_key_name) + "." + new_uuid());
  {
    const OwnedFd fd(::open(making.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || ::write(fd.get(), bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size())) {
      ::unlink(making.c_str());
      return std::nullopt;
    }
  }
  (void)::link(making.c_str(), (cache_dir / seal_key_name).c_str());  // another instance's may be there first
  ::unlink(making.c_str());
  return seal_key(cache_dir);
}

// Whether the record's command note is as this application wrote it: sealed with the cache's key.
bool sealed(const fs::path& record) {
  const auto key = seal_key(record.parent_path().parent_path());
  auto command = read_record_note(record, command_note, note_limit);
  auto seal = read_record_note(record, command_seal_note, note_limit);
  if (!key || !command || !*command || !seal || !*seal) return false;
  const std::string expected = hmac_sha256_hex(*key, **command);
  return !expected.empty() && expected == **seal;
}

// The process a note names; nothing when there is no note, an error when it is not one.
std::expected<std::optional<NotedProcess>, std::string> noted_process(const fs::path& record, const char* name,
                                                                      bool with_proof) {
  auto text = read_record_note(record, name, note_limit);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  std::istringstream in(**text);
  NotedProcess noted;
  std::string rest;
  if (!(in >> noted.pid >> noted.start_time) || noted.pid <= 0 || (with_proof && !(in >> noted.proof)) || in >> rest) {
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

// Any process of the person's may write a record, naming any process with its start time (both are
// there for anyone to read), so a record is followed only where the named process proves that this
// application started it, by what the application gave it when it did:
// - a command's shell is named by its id and start time as the application saw them, in a note
//   sealed with the cache's key (`sealed`): nothing the program does to itself changes them (a
//   program that writes its title over its environment, as Perl's `$0`, nginx and PostgreSQL do,
//   still is the command). A record an earlier version wrote has no seal: there the shell carries
//   the record's own random proof in its environment, which no process started before it can
//   carry, nor any the application did not start;
// - a keeper carries the turn's mark among its arguments (its environment cannot be read by the
//   person's other processes, as it is not dumpable; its arguments can), and it leads its session,
//   which the inner keeper, a copy of it, never does.
// The process must also lead its own group (a command) or session (a keeper), so that what is
// signalled is what it began. What a command started inherits its proof, so a forged record can at
// most name one of those that moved out of the command's group: still a process this application
// started, never one of the person's others. Init, this process and its ancestors, and any group or
// session they belong to, are never named.
std::expected<void, std::string> proven(const char* note, const NotedProcess& noted, const ProcessStat& now,
                                        const std::string& mark, bool sealed_note) {
  const bool keeper = note == std::string_view(keeper_note);
  const std::string sentence = std::string(note) + " names process " + std::to_string(noted.pid);
  if (reaches_own_line(noted.pid, true)) return std::unexpected(sentence + ", which this start belongs to");
  if (keeper ? now.session != noted.pid : now.group != noted.pid) {
    return std::unexpected(sentence + ", which leads no " + (keeper ? "session" : "process group") + " of its own");
  }
  bool carries = false;
  if (keeper) {
    const std::string text = read_proc_file("/proc/" + std::to_string(noted.pid) + "/cmdline");
    const auto arguments = proc_entries(text);
    carries = !mark.empty() && arguments.size() > 2 &&
              fs::path(arguments[0]).filename() == "vorn-turn-keeper" &&
              arguments[1] == std::string(keeper_turn_argument) + mark;
  } else if (sealed_note) {
    carries = true;
  } else {
    const std::string text = read_proc_file("/proc/" + std::to_string(noted.pid) + "/environ");
    const auto entries = proc_entries(text);
    carries = std::ranges::find(entries, std::string(run_proof_variable) + "=" + noted.proof) != entries.end();
  }
  if (!carries) return std::unexpected(sentence + ", which this application did not start");
  return {};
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
  if (error) return {};
  // A start beside this instance must leave the record alone, whatever became of the data folder's lock.
  static const std::optional<std::string> instance_started = start_time(::getpid());
  if (instance_started) write_note(record / instance_note, noted_text(::getpid(), *instance_started));
  return record;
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

bool run_under_turn_keeper(ChildCommand& command, const std::string& mark) {
  static const std::optional<fs::path> keeper = turn_keeper_program();
  // A program that cannot be started is left to spawn_child, which answers why.
  if (!keeper || ::access(command.program.c_str(), X_OK) != 0) return false;
  command.args.insert(command.args.begin(), {std::string(keeper_turn_argument) + mark, command.program});
  command.program = keeper->string();
  command.under_keeper = true;
  return true;
}

void end_marked_processes(const std::string& mark) { end_processes_marked(mark_entries({mark})); }

fs::path turn_records(const fs::path& cache_dir) { return cache_dir / "turns"; }

fs::path new_turn_record(const fs::path& cache_dir, const std::string& mark) {
  const fs::path record = new_record(cache_dir);
  if (!record.empty()) write_note(record / turn_mark_note, mark);
  return record;
}

void record_turn_keeper(const fs::path& record, pid_t keeper) {
  const auto started = start_time(keeper);
  if (!started) return;  // already gone
  write_note(record / keeper_note, noted_text(keeper, *started));
}

std::string carry_run_proof(ChildCommand& command) {
  std::string proof = new_uuid();
  command.env.emplace_back(run_proof_variable, proof);
  return proof;
}

fs::path new_command_record(const fs::path& cache_dir, pid_t shell, const std::string& proof) {
  const auto started = start_time(shell);
  if (!started || proof.empty()) return {};
  const fs::path record = new_record(cache_dir);
  if (record.empty()) return {};
  const std::string noted = noted_text(shell, *started) + ' ' + proof;
  const auto key = made_seal_key(cache_dir);
  const std::string seal = key ? hmac_sha256_hex(*key, noted) : std::string();
  // Without a seal the record still stands on the proof in the shell's environment.
  if (!write_note(record / command_note, noted) || (!seal.empty() && !write_note(record / command_seal_note, seal))) {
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

std::optional<pid_t> running_instance(const fs::path& record) {
  auto instance = noted_process(record, instance_note, false);
  if (!instance || !*instance || !still_running(**instance) || (*instance)->pid == ::getpid()) return std::nullopt;
  return (*instance)->pid;
}

namespace {

// What a record notes that still runs, each proven.
struct RecordedRun {
  std::optional<NotedProcess> keeper;
  std::string mark;
  std::optional<NotedProcess> shell;
};

std::expected<RecordedRun, std::string> recorded_run(const fs::path& record) {
  // Every note is read, and every process it names proven, before anything is ended: a record with
  // a note that fails ends nothing.
  auto keeper = noted_process(record, keeper_note, false);
  if (!keeper) return std::unexpected(keeper.error());
  auto command = noted_process(record, command_note, true);
  if (!command) return std::unexpected(command.error());
  auto mark = noted_mark(record, turn_mark_note);
  if (!mark) return std::unexpected(mark.error());
  auto earlier_mark = noted_mark(record, earlier_mark_note);
  if (!earlier_mark) return std::unexpected(earlier_mark.error());
  // An earlier version marked terminal commands as it marked turns, and what a command left after it
  // ended is the person's: only a mark beside a keeper is surely a turn's.
  if (mark->empty() && *keeper) mark = std::move(*earlier_mark);
  RecordedRun run{.mark = std::move(*mark)};
  if (*keeper) {
    if (auto now = still_running(**keeper)) {
      if (auto ok = proven(keeper_note, **keeper, *now, run.mark, false); !ok) return std::unexpected(ok.error());
      run.keeper = **keeper;
    }
  }
  if (*command) {
    if (auto now = still_running(**command)) {
      if (auto ok = proven(command_note, **command, *now, run.mark, sealed(record)); !ok)
        return std::unexpected(ok.error());
      run.shell = **command;
    }
  }
  return run;
}

}  // namespace

std::vector<DroppedRecord> end_recorded_processes(const std::vector<fs::path>& records) {
  std::vector<DroppedRecord> dropped;
  std::vector<RecordedRun> runs;
  for (const auto& record : records) {
    if (auto run = recorded_run(record)) runs.push_back(std::move(*run));
    else dropped.push_back({record, run.error()});
  }
  // The keepers first: ending a marked process below one first would hand what that held, the
  // unmarked too, to init.
  for (const auto& run : runs)
    if (run.keeper) end_session_and_below(run.keeper->pid);
  std::vector<std::string> marks;
  for (const auto& run : runs)
    if (!run.mark.empty()) marks.push_back(run.mark);
  end_processes_marked(mark_entries(marks));
  // Commands are stopped as quitting would: SIGTERM to each group now, SIGKILL to what is left of it
  // once the grace has passed.
  std::vector<pid_t> stopping;
  for (const auto& run : runs) {
    if (!run.shell) continue;
    ::kill(-run.shell->pid, SIGTERM);
    ::kill(-run.shell->pid, SIGCONT);  // a stopped process would act on nothing until it runs again
    stopping.push_back(run.shell->pid);
  }
  finish_group_stops(stopping, std::chrono::steady_clock::now() + stop_grace);
  return dropped;
}

}  // namespace vorn
