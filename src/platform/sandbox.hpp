#pragma once
// The agent sandbox on Linux is bubblewrap. Whether it works here (installed, and able to make
// its namespaces for this user) is asked once per process.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr std::string_view bwrap_program = "/usr/bin/bwrap";

// The arguments every sandbox starts with, the probe's and a turn's alike: its own process and
// session (no controlling terminal to push keystrokes into), no capabilities even when started
// by root, the system read-only, fresh /dev and /proc.
std::vector<std::string> bwrap_base_args();

// The sandbox's init, bubblewrap's one child when it made a process namespace: it leads the group
// (and session) of the program inside and takes no notice of signals from outside, so signalling
// that group reaches the program alone. Nothing before the sandbox is made or after it ended.
std::optional<pid_t> sandbox_init(pid_t bwrap);

// Why no sandbox can be made here, as far as the probe can tell causes apart.
enum class SandboxProblem : std::uint8_t {
  none,                     // the sandbox works
  not_installed,            // no bubblewrap program
  user_namespaces_limit,    // user.max_user_namespaces is 0
  user_namespaces_off,      // kernel.unprivileged_userns_clone is 0
  apparmor_restricted,      // kernel.apparmor_restrict_unprivileged_userns is 1
  namespaces_refused,       // refused by something else: a container's or a security module's rule
  failed,                   // bubblewrap failed for another reason
};
std::string_view sandbox_problem_name(SandboxProblem problem);

struct SandboxState {
  SandboxProblem problem = SandboxProblem::none;
  std::string detail;  // what bubblewrap said, when it ran and failed
};

// Runs `program` (bubblewrap) as a turn would, with `before` in front of it when given (a program
// that starts it in another setting), and reads the kernel's settings from `sysctls` (/proc/sys).
SandboxState probe_sandbox(const std::string& program, std::vector<std::string> before = {},
                           const std::filesystem::path& sysctls = "/proc/sys");

// Starts the probe in the background; called early at start-up.
void start_sandbox_probe();

// What the probe found for this process. Waits for the probe when it has not answered yet.
const SandboxState& sandbox_state();

// True when bubblewrap ran a trivial program inside the same kind of sandbox a turn gets.
bool sandbox_available();

}  // namespace vorn
