#include "platform/sandbox.hpp"

#include "platform/child_process.hpp"
#include "platform/process_table.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <future>

namespace vorn {
namespace {

constexpr auto probe_limit = std::chrono::seconds(10);

std::string first_line(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
  return std::string(text.substr(0, text.find('\n')));
}

std::optional<std::string> sysctl(const std::filesystem::path& sysctls, const char* name) {
  std::ifstream in(sysctls / name);
  std::string value;
  if (!(in >> value)) return std::nullopt;
  return value;
}

// What stopped bubblewrap: when it could not make its namespaces, the kernel setting that forbids
// them for this user where one does, else something around it (a container's or a security
// module's rule); any other failure is told as bubblewrap said it.
SandboxProblem cause_of_failure(const std::filesystem::path& sysctls, std::string_view said) {
  const bool refused = std::ranges::any_of(
      std::array<std::string_view, 4>{"namespace", "uid map", "Operation not permitted", "Permission denied"},
      [&](std::string_view sign) { return said.find(sign) != std::string_view::npos; });
  if (!refused) return SandboxProblem::failed;
  if (sysctl(sysctls, "kernel/apparmor_restrict_unprivileged_userns") == "1") return SandboxProblem::apparmor_restricted;
  if (sysctl(sysctls, "kernel/unprivileged_userns_clone") == "0") return SandboxProblem::user_namespaces_off;
  if (sysctl(sysctls, "user/max_user_namespaces") == "0") return SandboxProblem::user_namespaces_limit;
  return SandboxProblem::namespaces_refused;
}

SandboxState probe_bwrap() { return probe_sandbox(std::string(bwrap_program)); }

}  // namespace

std::string_view sandbox_problem_name(SandboxProblem problem) {
  switch (problem) {
    case SandboxProblem::none: return "none";
    case SandboxProblem::not_installed: return "not_installed";
    case SandboxProblem::user_namespaces_limit: return "user_namespaces_limit";
    case SandboxProblem::user_namespaces_off: return "user_namespaces_off";
    case SandboxProblem::apparmor_restricted: return "apparmor_restricted";
    case SandboxProblem::namespaces_refused: return "namespaces_refused";
    case SandboxProblem::failed: return "failed";
  }
  return "failed";
}

SandboxState probe_sandbox(const std::string& program, std::vector<std::string> before,
                           const std::filesystem::path& sysctls) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {SandboxProblem::not_installed, {}};
  ChildCommand command{.program = program, .args = bwrap_base_args()};
  command.args.insert(command.args.end(), {"--tmpfs", "/tmp", "--", "/bin/true"});
  if (!before.empty()) {
    command.args.insert(command.args.begin(), program);
    command.args.insert(command.args.begin(), std::make_move_iterator(before.begin() + 1),
                        std::make_move_iterator(before.end()));
    command.program = before.front();
  }
  auto run = run_captured(std::move(command), probe_limit);
  if (!run) return {SandboxProblem::failed, run.error()};
  if (!run->timed_out && WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0) return {};
  std::string said = first_line(run->err);
  if (said.empty()) said = run->timed_out ? "it didn't answer" : "it ended without a word";
  return {cause_of_failure(sysctls, said), std::move(said)};
}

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
const std::shared_future<SandboxState>& probe() {
  static const std::shared_future<SandboxState> answer = std::async(std::launch::async, probe_bwrap).share();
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

const SandboxState& sandbox_state() { return probe().get(); }

bool sandbox_available() { return sandbox_state().problem == SandboxProblem::none; }

}  // namespace vorn
