#include "platform/sandbox.hpp"

#include "platform/child_process.hpp"
#include "platform/process_table.hpp"

#include <sys/stat.h>

#include <future>

namespace vorn {
namespace {

bool probe_bwrap() {
  struct stat info {};
  if (::stat(std::string(bwrap_program).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  ChildCommand command{.program = std::string(bwrap_program), .args = bwrap_base_args()};
  command.args.insert(command.args.end(), {"--tmpfs", "/tmp", "--", "/bin/true"});
  return run_briefly(command, std::chrono::seconds(10)).has_value();
}

}  // namespace

// The turn runs as an ordinary user of a user namespace of its own with every capability dropped:
// even started by root it cannot undo the masks, and an agent's own sandbox (Codex nests one)
// still works, as it does for any user.
std::vector<std::string> bwrap_base_args() {
  return {"--die-with-parent", "--unshare-pid", "--new-session", "--unshare-user", "--uid", "1000", "--gid", "1000", "--cap-drop", "ALL", "--ro-bind", "/", "/",
          "--dev",             "/dev",          "--proc",        "/proc"};
}

namespace {

// Started once, on a thread of its own: the probe starts a process and may take a while, and the
// first to ask is often the window's thread.
const std::shared_future<bool>& probe() {
  static const std::shared_future<bool> answer = std::async(std::launch::async, probe_bwrap).share();
  return answer;
}

}  // namespace

std::optional<pid_t> sandbox_init(pid_t bwrap) {
  for (const auto& process : process_table()) {
    if (process.parent == bwrap && process.state != 'Z') return process.pid;
  }
  return std::nullopt;
}

void start_sandbox_probe() { (void)probe(); }

bool sandbox_available() { return probe().get(); }

}  // namespace vorn
