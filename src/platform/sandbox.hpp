#pragma once
// The agent sandbox on Linux is bubblewrap. Whether it works here (installed, and able to make
// its namespaces for this user) is asked once per process.
#include <sys/types.h>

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

// Starts the probe in the background; called early at start-up.
void start_sandbox_probe();

// True when bubblewrap ran a trivial program inside the same kind of sandbox a turn gets.
// Waits for the probe when it has not answered yet.
bool sandbox_available();

}  // namespace vorn
