#pragma once
// Starting local child processes: agents, their version checks, the login shell, git and
// terminal commands. A child is started with posix_spawn so that a failed exec is reported to
// the caller, every descriptor but the three standard ones is closed in the child, signal
// dispositions are reset, and the child leads a session of its own. Children are started on threads
// that live as long as the process, so a parent-death signal a child asks for comes when the
// application ends, never when the worker that asked for the child does.
#include "core/owned_fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Reads one environment variable: the process's own, or a table in tests.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup process_environment();

struct ChildCommand {
  std::string program;            // a path; no search is made
  std::vector<std::string> args;  // without the program name
  std::optional<std::filesystem::path> cwd;
  EnvPairs env;                          // set over the inherited environment, in order
  std::vector<std::string> env_removed;  // dropped from the inherited environment
  bool pipe_stdin = false;               // otherwise the null device
  bool pipe_stdout = true;               // otherwise the null device
  bool pipe_stderr = true;               // otherwise the null device
  bool stderr_to_stdout = false;         // in place of the above: both into standard output
  bool own_process_group = true;         // signals and the kill on drop reach the child's whole group
  // The program is the turn keeper (turn_processes.hpp), which ends everything below it when asked.
  // Whatever becomes of the keeper, what its session still holds, and what lies below that, is
  // ended before it is reaped, and a kill ends them with it (session_sweep.hpp).
  bool under_keeper = false;
  // The program is bubblewrap: signals other than SIGKILL go to the group of the sandbox's init,
  // which holds the program inside, since bubblewrap forwards none and its death kills everything.
  bool sandboxed = false;
  bool inherit_environment = true;       // otherwise the child's environment is `env` alone
  // Descriptors handed to the child on 3, 4, ... in this order; everything above them is closed.
  // Each must be numbered above every target, so no copy overwrites another before it is made.
  std::vector<int> passed_fds;
};

// A started child. Dropping it before it was reaped kills it (its whole group when it leads
// one) and reaps it, so no child outlives its owner unnoticed.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, const ChildCommand& command, OwnedFd in, OwnedFd out, OwnedFd err)
      : pid_(pid),
        group_(command.own_process_group),
        under_keeper_(command.under_keeper),
        sandboxed_(command.sandboxed),
        stdin_(std::move(in)),
        stdout_(std::move(out)),
        stderr_(std::move(err)) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  // The status recorded when the child could not be waited for: neither an exit nor a signal,
  // so it never reads as a success.
  static constexpr int wait_failed = 0x7f;

  pid_t pid() const { return pid_; }
  bool sandboxed() const { return sandboxed_; }
  OwnedFd& stdin_fd() { return stdin_; }
  OwnedFd& stdout_fd() { return stdout_; }
  OwnedFd& stderr_fd() { return stderr_; }

  // The wait status once the child has ended (reaping it), nothing while it runs.
  std::optional<int> try_wait();
  int wait();
  // Signals the child's group when it leads one, else the child alone; a keeper's kill ends its
  // session and what lies below it.
  void signal(int signal_number) const;
  // Kills the child itself; false when no signal could be sent.
  bool kill_itself() const;
  // Asks a turn keeper to end everything below it and exit, waking it first should it be stopped;
  // false when the child is no keeper or could not be asked.
  bool ask_keeper_to_end() const;

 private:
  friend std::expected<Child, std::string> spawn_child(const ChildCommand& command);
  void kill_and_reap();
  // Reaps an ended child; a keeper first has what its session still holds ended.
  int reap();
  pid_t pid_ = -1;
  bool group_ = false;
  bool under_keeper_ = false;
  bool sandboxed_ = false;
  std::optional<int> status_;
  OwnedFd stdin_, stdout_, stderr_;
};

std::expected<Child, std::string> spawn_child(const ChildCommand& command);

// The environment a command would give its child: the inherited one (when it inherits) without
// the removed and replaced names, then the command's own pairs.
std::vector<std::string> child_environment(const ChildCommand& command);

// What a command printed and how it ended. `status` is the wait status; a child still running
// at the limit is killed with its group and reaped, and `timed_out` is set.
struct CapturedRun {
  int status = 0;
  bool timed_out = false;
  std::string out;
  std::string err;  // empty when standard error went into `out`
};
// Runs the command with standard input on the null device, collecting both outputs; the error is
// the reason it could not be started.
std::expected<CapturedRun, std::string> run_captured(ChildCommand command, std::chrono::milliseconds limit);

// Runs the command with standard input and error on the null device and answers its standard
// output when it exits with status 0 within the limit and the output is valid UTF-8. A child
// still running at the limit is killed with its group and reaped.
// With `keep_errors`, standard error goes into the answer too (for programs that print their
// help there).
std::optional<std::string> run_briefly(ChildCommand command, std::chrono::seconds limit, bool keep_errors = false);

// The base every local child starts from: the working folder, PWD, PATH = the login search
// path, output piped, a process group of its own, and the variables that must not leak into a
// child removed.
ChildCommand child_path_env(const std::string& program, const std::filesystem::path& cwd,
                            const std::string& search_path);

// The variables `child_path_env` removes, in order.
const std::vector<std::string>& scrubbed_child_variables();

}  // namespace vorn
