// vorn-turn-keeper [--turn=MARK] PROGRAM [ARGUMENTS...]
//
// MARK names the turn, so that a later start can tell this keeper from any other process when it
// ends what a killed instance left (workspace/turn_processes.hpp); the keeper makes no other use of it.
//
// Runs an agent turn that has no sandbox below two keepers, each the parent and child subreaper of
// the one below it: whatever the agent starts stays below the inner keeper however it detaches (a
// new session, an emptied environment, a double fork), because an orphan is handed to the nearest
// subreaper rather than to init. Should the turn kill the inner keeper, or make it leave without
// its sweep, what it held is handed to the outer one, which ends it; should the turn kill the outer
// one, the inner one is told by its parent-death signal. So the application itself needs to adopt
// nothing, and the person's own daemons, orphaned beside the turn, go to init as anywhere else.
// The application starts the outer keeper on a thread that lives as long as it does, so the outer
// keeper's own parent-death signal comes when the application ends, never when the worker that
// asked for the turn does.
//
// When the program below a keeper ends, when the keeper is asked to end the turn (SIGUSR1), or when
// the process above it dies, the keeper kills everything below it, reaps it, and only then exits,
// with the agent's own status. The agent stays in the keepers' process group, so signals sent to
// the group reach it as before; the keepers themselves take no notice of them. Neither keeper can
// be attached to by the turn's processes (they are not dumpable), so none can be made to exit
// without its sweep.
//
// It needs nothing but the C library, so that it starts quickly and is found beside the application.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

// The request to end the turn; also what the keeper gets when the application dies.
constexpr int end_request = SIGUSR1;

// The processes below the keeper that are still running (zombies only need reaping).
std::vector<pid_t> running_descendants() {
  std::multimap<pid_t, pid_t> children;  // parent to child
  std::vector<pid_t> zombies;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      char path[64];
      std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char text[512];
      const ssize_t got = ::read(fd, text, sizeof text - 1);
      ::close(fd);
      if (got <= 0) continue;
      text[got] = '\0';
      // "pid (name) state ppid ...": the name may hold anything, so read after its last ")".
      const char* after_name = std::strrchr(text, ')');
      char state = 0;
      long parent = 0;
      if (!after_name || std::sscanf(after_name + 1, " %c %ld", &state, &parent) != 2) continue;
      children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(pid));
      if (state == 'Z') zombies.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> parents = {::getpid()};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (auto [at, end] = children.equal_range(parent); at != end; ++at) {
      parents.push_back(at->second);
      if (std::find(zombies.begin(), zombies.end(), at->second) == zombies.end()) found.push_back(at->second);
    }
  }
  return found;
}

// Kills everything below the keeper and reaps it; notes the child's status when it is reaped here.
void end_everything(pid_t child, int& child_status, bool& child_reaped) {
  for (;;) {
    for (pid_t pid : running_descendants()) ::kill(pid, SIGKILL);
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return;  // no child left: whatever was below has been reaped
    if (done == child) {
      child_status = status;
      child_reaped = true;
    }
  }
}

// Leaves with the agent's status: its exit code, or the signal that ended it.
[[noreturn]] void exit_as(int status) {
  if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
  const int signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), signal_number);
  std::_Exit(128 + signal_number);
}

// Makes this process the one whatever is orphaned below it is handed to, told when its parent dies.
void start_keeping() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_PDEATHSIG, end_request);
}

// The program's output must end when the program and what it started are gone, not when a keeper is.
void let_go_of_output() {
  const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int stream = 0; stream < 3; ++stream) ::dup2(null_device, stream);
  if (null_device > 2) ::close(null_device);
}

// Keeps `child`: unless `above` died before the keeper asked to be told, waits for the child to end
// or for the request to end the turn; then ends everything below and leaves as the child did.
[[noreturn]] void hold(pid_t child, pid_t above, const sigset_t& watched) {
  let_go_of_output();
  int child_status = 0;
  bool child_reaped = false;
  while (!child_reaped && ::getppid() == above) {
    siginfo_t info{};
    if (::sigwaitinfo(&watched, &info) < 0) continue;
    if (info.si_signo == end_request) break;
    if (info.si_signo != SIGCHLD) continue;  // sent to the group: the agent has it too
    int status = 0;
    for (pid_t done; (done = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (done == child) {
        child_status = status;
        child_reaped = true;
      }
    }
  }
  // What the child left behind ends with it.
  end_everything(child, child_status, child_reaped);
  exit_as(child_status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--turn=", 7) == 0) {
    // The program is run as if it came first; the keeper's own arguments stay as they were.
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: vorn-turn-keeper [--turn=MARK] PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  // Not dumpable: no process of the turn may attach to a keeper and steer it.
  ::prctl(PR_SET_DUMPABLE, 0);
  const pid_t application = ::getppid();
  start_keeping();

  sigset_t watched, before;
  sigemptyset(&watched);
  for (int signal_number : {SIGCHLD, end_request, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&watched, signal_number);
  ::sigprocmask(SIG_BLOCK, &watched, &before);

  const pid_t outer = ::getpid();
  const pid_t inner = ::fork();
  if (inner < 0) {
    std::fprintf(stderr, "couldn't start %s: %s\n", argv[1], std::strerror(errno));
    return 127;
  }
  if (inner > 0) hold(inner, application, watched);

  start_keeping();
  const pid_t agent = ::fork();
  if (agent < 0) {
    std::fprintf(stderr, "couldn't start %s: %s\n", argv[1], std::strerror(errno));
    std::_Exit(127);
  }
  if (agent == 0) {
    ::prctl(PR_SET_PDEATHSIG, 0);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "couldn't start %s: %s\n", argv[1], std::strerror(errno));
    std::_Exit(127);
  }
  hold(agent, outer, watched);
}
