/*
 * Starts a headless Chromium as a child process that speaks DevTools over two pipes, and ends it
 * again. launch builds the arguments, forks, and wires the child's descriptors 3 and 4 to the
 * pipes before exec; the parent keeps the opposite ends until take_pipe moves them out. A failed
 * exec still yields an object from launch and shows only later, as an exit with code 127. exited
 * and kill_now share the pid and the reaped flag, and the destructor runs kill_now.
 */
#include "engine/support/test_chromium.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace vorn::testing {

namespace {

constexpr const char* chromium_path = "/usr/lib/chromium/chromium";

}  // namespace

std::expected<std::unique_ptr<TestChromium>, std::string> TestChromium::launch(std::vector<std::string> extra_args) {
  std::unique_ptr<TestChromium> chrome(new TestChromium());
  std::vector<std::string> args = {chromium_path,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-features=NetworkTimeServiceQuerying",
                                   "--no-proxy-server",
                                   "--host-resolver-rules=MAP *.test 127.0.0.1",
                                   "--remote-debugging-pipe",
                                   // Fixture pages open windows without a click.
                                   "--disable-popup-blocking",
                                   "--user-data-dir=" + chrome->profile_.path().string()};
  for (auto& arg : extra_args) args.push_back(std::move(arg));
  args.push_back("about:blank");
  // These pointers borrow the buffers of args, so args must not change from here until exec.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int commands[2], answers[2];  // [0] read end, [1] write end
  // Close-on-exec covers these originals only; the dup2 copies on 3 and 4 lose the flag and
  // survive exec.
  if (::pipe2(commands, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    ::close(commands[0]);
    ::close(commands[1]);
    return std::unexpected(std::string("pipe failed"));
  }
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork failed"));
  if (pid == 0) {
    // Above 10 first, so that dup2 onto 3 and 4 cannot clobber one of them.
    int in = ::fcntl(commands[0], F_DUPFD, 10);
    int out = ::fcntl(answers[1], F_DUPFD, 10);
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close_range(5, ~0U, 0);
    ::setpgid(0, 0);
    ::execv(chromium_path, argv.data());
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(answers[1]);
  chrome->pid_ = pid;
  chrome->pipe_ = engine::PipeEnds{OwnedFd(commands[1]), OwnedFd(answers[0])};
  return chrome;
}

TestChromium::~TestChromium() { kill_now(); }

engine::PipeEnds TestChromium::take_pipe() { return std::move(pipe_); }

bool TestChromium::exited() const {
  if (reaped_) return true;
  // Zeroed because waitid with WNOHANG also returns 0 while the child runs, leaving si_pid at 0.
  siginfo_t info{};
  // WNOWAIT leaves the exited child unreaped, so its pid cannot be reused before kill_now signals
  // it.
  if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid != 0;
}

void TestChromium::kill_now() {
  // Without a child pid_ is -1, and kill(-1) would signal every process it may.
  if (reaped_ || pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
}

}  // namespace vorn::testing
