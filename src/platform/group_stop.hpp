#pragma once
// The end of a stop of whole process groups (a terminal command's, or the commands a killed
// instance left): a group's id stays its own while any process is in it, so what is signalled
// through it is the command's, and a kill sent to it reaches every member, one that is being
// forked at that moment included. A kill lands only once its target runs again, which on a busy
// machine takes a while: a stop is over when no member runs any more, not when the kill was sent.
#include <sys/types.h>

#include <chrono>
#include <vector>

namespace vorn {

// Waits until every one of `groups` has ended or `grace_over` has come, then kills what is left of
// them, and returns once none of it runs (an ended member waiting to be reaped by whoever adopted
// it counts for nothing). A killed process that does not end while nothing else of
// them does is held in the kernel (a mount that hangs): it ends when the kernel lets it go, and
// nothing here can hasten that, so the wait gives up after `killed_stall` without any ending.
void finish_group_stops(const std::vector<pid_t>& groups, std::chrono::steady_clock::time_point grace_over);

inline constexpr auto killed_stall = std::chrono::seconds(10);

}  // namespace vorn
