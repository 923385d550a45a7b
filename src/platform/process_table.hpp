#pragma once
// What /proc says of the processes this one can see: their parent, group, session, state and
// start time, enough to follow a tree and to tell a process from a later one given the same id.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct ProcessStat {
  pid_t pid = 0;
  char state = 0;  // 'Z' for a zombie, 'T' for a stopped process
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  unsigned long long start_time = 0;  // clock ticks after boot
};

// The whole of a /proc file, or what was read of it before its process ended; empty when it could
// not be opened. A process that ends mid-read makes the read fail, which must not end this one.
std::string read_proc_file(const std::string& path);

std::optional<ProcessStat> process_stat(pid_t pid);

// Every process (not thread) there is now.
std::vector<ProcessStat> process_table();

// This process and each of its ancestors, nearest first, as they are now: what nothing this
// process ends may ever reach, since ending any of them ends or orphans this one.
std::vector<ProcessStat> own_line();

// Whether a signal to the process `pid`, or with `group` to the process group it names, would
// reach `own_line()`: 0, 1 and the negative ids (every process, or a group) always would.
bool reaches_own_line(pid_t pid, bool group);

// A count that moves whenever any thread of the process runs: its time on the processor plus the
// times it was scheduled, which grow with each system call that came back after a wait. It stands
// still while the process waits on something that never answers; 0 once the process is gone.
std::uint64_t process_activity(pid_t pid);

}  // namespace vorn
