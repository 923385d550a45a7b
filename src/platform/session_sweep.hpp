#pragma once
// Ending a process session together with everything below its members: what a turn keeper
// (src/turn_keeper.cpp) holds when the keeper is killed or made to leave without its own sweep.
// A member that left the session still lies below a keeper, and so is found too; nothing else is
// touched, so a person's own processes, which never lie below it, live on.
#include <sys/types.h>

namespace vorn {

// Stops, then kills, every running process of the session that `leader` leads (the leader
// itself while it runs) and every process below them. Stopped first, none can fork or leave
// another orphaned out of reach before all are killed. Returns once none is left, or after a
// bounded number of rounds. Init's session and any this process or an ancestor belongs to are
// never swept, and this process and its ancestors are never stopped or killed.
void end_session_and_below(pid_t leader);

}  // namespace vorn
