#include "platform/child_process.hpp"

#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "platform/sandbox.hpp"
#include "platform/session_sweep.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace vorn {

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(other.group_),
      under_keeper_(other.under_keeper_),
      sandboxed_(other.sandboxed_),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    under_keeper_ = other.under_keeper_;
    sandboxed_ = other.sandboxed_;
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::kill_and_reap() {
  if (pid_ < 0 || status_) return;
  signal(SIGKILL);
  wait();
}

namespace {

// Waits for the child to end without reaping it, so its id (and the group named by it) stays
// its own meanwhile: the ended status, nothing while it runs, or the wait's error.
std::expected<std::optional<int>, int> ended_status(pid_t pid, bool block) {
  siginfo_t info{};
  int result;
  do result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  while (result < 0 && errno == EINTR);
  if (result < 0) return std::unexpected(errno);
  if (info.si_pid != pid) return std::nullopt;
  if (info.si_code == CLD_EXITED) return (info.si_status & 0xff) << 8;
  return info.si_status & 0x7f;  // killed or dumped: the signal alone, as a wait status gives it
}

}  // namespace

int Child::reap() {
  // A keeper ends everything below it before it exits; one that was killed or steered out without
  // its sweep may leave its session, and what lies below it, running. Its id, and so its session's,
  // stays its own until it is reaped below.
  if (under_keeper_) end_session_and_below(pid_);
  int reaped = 0;
  pid_t done;
  do done = ::waitpid(pid_, &reaped, 0);
  while (done < 0 && errno == EINTR);
  status_ = done == pid_ ? reaped : Child::wait_failed;
  return *status_;
}

std::optional<int> Child::try_wait() {
  if (status_ || pid_ < 0) return status_;
  auto ended = ended_status(pid_, false);
  if (!ended) {
    status_ = Child::wait_failed;  // nothing left to wait for, and no exit to report
  } else if (*ended) {
    reap();
  }
  return status_;
}

int Child::wait() {
  if (status_ || pid_ < 0) return status_.value_or(wait_failed);
  auto ended = ended_status(pid_, true);
  if (ended && *ended) return reap();
  status_ = Child::wait_failed;
  return *status_;
}

namespace {

// What asks the turn keeper to kill everything below it and exit (src/turn_keeper.cpp).
constexpr int keeper_end_request = SIGUSR1;

}  // namespace

void Child::signal(int signal_number) const {
  if (pid_ < 0) return;
  // Once reaped, the id may belong to someone else: signal only a child not yet waited for. An
  // unreaped keeper or sandbox holds its id, and so its group's, even after it ended.
  if (status_ && (!group_ || under_keeper_ || sandboxed_)) return;
  // A group kill would end a keeper and the one below it at once, handing what they held to init.
  if (under_keeper_ && signal_number == SIGKILL) {
    end_session_and_below(pid_);
    return;
  }
  if (sandboxed_ && signal_number != SIGKILL) {
    if (auto init = sandbox_init(pid_)) {
      ::kill(-*init, signal_number);
      return;
    }
  }
  ::kill(group_ ? -pid_ : pid_, signal_number);
}

bool Child::kill_itself() const {
  if (pid_ < 0 || status_) return false;
  return ::kill(pid_, SIGKILL) == 0;
}

bool Child::ask_keeper_to_end() const {
  if (!under_keeper_ || pid_ < 0 || status_) return false;
  ::kill(pid_, SIGCONT);
  return ::kill(pid_, keeper_end_request) == 0;
}

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::vector<std::string> child_environment(const ChildCommand& command) {
  std::set<std::string, std::less<>> dropped(command.env_removed.begin(), command.env_removed.end());
  for (const auto& [name, value] : command.env) dropped.insert(name);
  std::vector<std::string> result;
  for (char** entry = command.inherit_environment ? environ : nullptr; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (!dropped.contains(text.substr(0, text.find('=')))) result.emplace_back(text);
  }
  // A name given twice keeps its last value, at its first position.
  std::vector<std::string> names;
  for (const auto& [name, value] : command.env) {
    auto at = std::ranges::find(names, name);
    if (at == names.end()) {
      names.push_back(name);
      result.push_back(name + "=" + value);
    } else {
      result[result.size() - names.size() + (at - names.begin())] = name + "=" + value;
    }
  }
  return result;
}

namespace {

struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnParts() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Linux sends a child's parent-death signal when the thread that started it ends, not the
// process: bubblewrap (--die-with-parent) and the turn keeper ask for one, and many starts run on
// workers that end as soon as the start returns. So children are started on threads that live as
// long as the process. A start waits on the outside world (the working folder, the program's
// mount), so one that hangs holds its thread alone: a start that finds no thread idle gets a new
// one, and the others go on.
class LastingStarters {
 public:
  // Runs `start` on one of those threads and answers what it answered.
  int run(const std::function<int()>& start) {
    Job job{&start};
    std::unique_lock hold(lock_);
    waiting_.push_back(&job);
    if (waiting_.size() > idle_ && !add_thread()) {
      // No thread to be had: the child starts here, where it was asked for.
      std::erase(waiting_, &job);
      hold.unlock();
      return start();
    }
    work_.notify_one();
    done_.wait(hold, [&] { return job.done; });
    return job.result;
  }

 private:
  struct Job {
    const std::function<int()>* start;
    int result = 0;
    bool done = false;
  };

  bool add_thread() {
    try {
      std::thread([this] { serve(); }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  [[noreturn]] void serve() {
    std::unique_lock hold(lock_);
    for (;;) {
      ++idle_;
      work_.wait(hold, [&] { return !waiting_.empty(); });
      --idle_;
      Job* job = waiting_.front();
      waiting_.pop_front();
      hold.unlock();
      const int result = (*job->start)();
      hold.lock();
      job->result = result;
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable work_, done_;
  std::deque<Job*> waiting_;
  std::size_t idle_ = 0;
};

// The network and mount namespaces of the calling thread: a child is started in its starter's.
std::pair<ino_t, ino_t> thread_namespaces() {
  struct stat net {}, mounts {};
  ::stat("/proc/thread-self/ns/net", &net);
  ::stat("/proc/thread-self/ns/mnt", &mounts);
  return {net.st_ino, mounts.st_ino};
}

int on_lasting_thread(const std::function<int()>& start) {
  static const pid_t owner = ::getpid();
  static const auto namespaces = thread_namespaces();
  static LastingStarters* const starters = new LastingStarters();  // never destroyed: its threads serve until the end
  // A process forked from this one has none of those threads, and maybe a lock held for ever; its
  // one thread lives as long as it does. A thread that entered namespaces of its own (a private
  // network made with unshare) starts its children there, as it asked, not in the lasting threads'.
  if (::getpid() != owner || thread_namespaces() != namespaces) return start();
  return starters->run(start);
}

// A pipe whose ends are both close-on-exec; the child's end is put in place by dup2.
std::expected<std::pair<OwnedFd, OwnedFd>, std::string> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  return std::pair{OwnedFd(ends[0]), OwnedFd(ends[1])};
}

}  // namespace

std::expected<Child, std::string> spawn_child(const ChildCommand& command) {
  SpawnParts parts;
  OwnedFd parent_ends[3];
  OwnedFd child_ends[3];
  const bool piped[3] = {command.pipe_stdin, command.pipe_stdout, command.pipe_stderr && !command.stderr_to_stdout};
  for (int stream = 0; stream < 3; ++stream) {
    if (!piped[stream]) {
      if (stream == 2 && command.stderr_to_stdout) continue;
      int flags = stream == 0 ? O_RDONLY : O_WRONLY;
      posix_spawn_file_actions_addopen(&parts.actions, stream, "/dev/null", flags, 0);
      continue;
    }
    auto ends = make_pipe();
    if (!ends) return std::unexpected(ends.error());
    // Standard input: the child reads; standard output and error: the child writes.
    if (stream == 0) {
      child_ends[0] = std::move(ends->first);
      parent_ends[0] = std::move(ends->second);
    } else {
      parent_ends[stream] = std::move(ends->first);
      child_ends[stream] = std::move(ends->second);
    }
    posix_spawn_file_actions_adddup2(&parts.actions, child_ends[stream].get(), stream);
  }
  if (command.stderr_to_stdout) posix_spawn_file_actions_adddup2(&parts.actions, 1, 2);
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&parts.actions, command.cwd->c_str());
  const int first_closed = 3 + static_cast<int>(command.passed_fds.size());
  for (std::size_t index = 0; index < command.passed_fds.size(); ++index) {
    // dup2 onto the same number would keep close-on-exec, and a low source could be overwritten
    // by an earlier copy.
    if (command.passed_fds[index] < first_closed) return std::unexpected("a passed descriptor is numbered too low");
    posix_spawn_file_actions_adddup2(&parts.actions, command.passed_fds[index], 3 + static_cast<int>(index));
  }
  posix_spawn_file_actions_addclosefrom_np(&parts.actions, first_closed);

  // A session of its own for every child (and so a group of its own too): without a controlling
  // terminal it cannot push keystrokes into the shell that started the application.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&parts.attr, &none);
  posix_spawnattr_setsigdefault(&parts.attr, &all);
  posix_spawnattr_setflags(&parts.attr, flags);

  std::vector<std::string> argv_text;
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(command);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int error = on_lasting_thread(
      [&] { return ::posix_spawn(&pid, command.program.c_str(), &parts.actions, &parts.attr, argv.data(), envp.data()); });
  if (error != 0) return std::unexpected(os_error_text(error));
  return Child(pid, command, std::move(parent_ends[0]), std::move(parent_ends[1]), std::move(parent_ends[2]));
}

std::expected<CapturedRun, std::string> run_captured(ChildCommand command, std::chrono::milliseconds limit) {
  command.pipe_stdin = false;
  command.pipe_stdout = true;
  command.pipe_stderr = !command.stderr_to_stdout;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto child = spawn_child(command);
  if (!child) return std::unexpected(child.error());

  CapturedRun run;
  struct Stream {
    int fd;
    std::string* into;
    bool ended;
  };
  Stream streams[] = {{child->stdout_fd().get(), &run.out, false},
                      {child->stderr_fd().get(), &run.err, !command.pipe_stderr}};
  const auto all_ended = [&] { return streams[0].ended && streams[1].ended; };
  std::optional<int> status;
  // Output is read while waiting so a child that writes more than a pipe holds never stalls.
  while (!(status = child->try_wait()) || !all_ended()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      child->signal(SIGKILL);
      child->wait();
      run.timed_out = true;
      return run;
    }
    const int wait_ms = static_cast<int>(std::min<long long>(25, left.count()));
    pollfd watch[2];
    nfds_t watched = 0;
    for (const auto& stream : streams) {
      if (!stream.ended) watch[watched++] = {stream.fd, POLLIN, 0};
    }
    if (::poll(watched ? watch : nullptr, watched, wait_ms) <= 0) continue;
    for (nfds_t i = 0; i < watched; ++i) {
      if (!watch[i].revents) continue;
      auto& stream = *std::ranges::find(streams, watch[i].fd, &Stream::fd);
      char chunk[4096];
      const ssize_t got = ::read(stream.fd, chunk, sizeof chunk);
      if (got > 0) {
        stream.into->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        stream.ended = true;
      }
    }
  }
  run.status = *status;
  return run;
}

std::optional<std::string> run_briefly(ChildCommand command, std::chrono::seconds limit, bool keep_errors) {
  command.stderr_to_stdout = keep_errors;
  auto run = run_captured(std::move(command), limit);
  if (!run || run->timed_out || !WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0 || !is_valid_utf8(run->out)) {
    return std::nullopt;
  }
  return std::move(run->out);
}

const std::vector<std::string>& scrubbed_child_variables() {
  static const std::vector<std::string> names = {
      "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT", "VORN_UPDATE_SIGNING_KEY",
      "VORN_UPDATE_SIGNING_KEY_PASSWORD", "APPLE_PASSWORD", "APPLE_API_KEY",
  };
  return names;
}

ChildCommand child_path_env(const std::string& program, const std::filesystem::path& cwd,
                            const std::string& search_path) {
  ChildCommand command;
  command.program = program;
  command.cwd = cwd;
  command.env = {{"PWD", cwd.string()}, {"PATH", search_path}};
  command.env_removed = scrubbed_child_variables();
  return command;
}

}  // namespace vorn
