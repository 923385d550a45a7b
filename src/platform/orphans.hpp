#pragma once
// Orphans that come back to the application. A turn without the sandbox runs under the turn keeper,
// a child subreaper; when the keeper itself is killed, what it held is handed to the nearest
// subreaper above it. With the application one too, that is here rather than init, where such an
// orphan (in a session of its own, its environment emptied) could no longer be told from anyone's.
#include <sys/types.h>

namespace vorn {

// Makes this process a child subreaper; once.
void adopt_orphans();

// The children this process started itself (spawn_child), while they are not reaped: never taken
// for orphans.
void note_started_child(pid_t pid);
void note_reaped_child(pid_t pid);

// Kills, with everything below them, and reaps the orphans this process adopted that started at
// or after `since` (clock ticks after boot): children it did not start, outside its own session and
// outside the session of any child it started that still runs. Returns once none is left, or after
// a bounded number of rounds.
void end_adopted_orphans(unsigned long long since);

}  // namespace vorn
