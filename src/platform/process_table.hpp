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

// Whether a process holds the file `device`/`inode` open for writing, as its descriptors in /proc
// show; nothing when more than `most` descriptors would have to be looked at to know (or /proc
// cannot be read). Processes of other users are seen only by root.
std::optional<bool> open_for_writing(dev_t device, ino_t inode, std::size_t most);

// Whether any process holds the regular file open at `fd` (opened read-only) open for writing. The
// kernel answers at once where it lets this process take a read lease on the file (its owner, or
// root); elsewhere the descriptors in /proc are looked through, as `open_for_writing` does. Nothing
// when that cannot tell.
std::optional<bool> held_open_for_writing(int fd, std::size_t most);

// A count that moves whenever any thread of the process runs: its time on the processor plus the
// times it was scheduled, which grow with each system call that came back after a wait. It stands
// still while the process waits on something that never answers; 0 once the process is gone.
std::uint64_t process_activity(pid_t pid);

}  // namespace vorn
