/*
 * Ends process groups by polling the process table: it waits out the grace period, sends SIGKILL
 * to the groups that still have running members, then polls again until they are gone or no longer
 * shrinking.
 */
#include "platform/group_stop.hpp"

#include "platform/process_table.hpp"

#include <signal.h>

#include <algorithm>
#include <thread>

namespace vorn {
namespace {

constexpr auto look_interval = std::chrono::milliseconds(20);

// The running members of `groups`.
std::vector<ProcessStat> members_running(const std::vector<pid_t>& groups) {
  std::vector<ProcessStat> running;
  for (const auto& process : process_table())
    if (process.state != 'Z' && std::ranges::find(groups, process.group) != groups.end()) running.push_back(process);
  return running;
}

}  // namespace

void finish_group_stops(const std::vector<pid_t>& groups, std::chrono::steady_clock::time_point grace_over) {
  auto members = members_running(groups);
  while (!members.empty() && std::chrono::steady_clock::now() < grace_over) {
    std::this_thread::sleep_for(look_interval);
    members = members_running(groups);
  }
  // Signals just the groups seen running in the last look, since the id of an emptied group may be
  // reused.
  for (pid_t group : groups)
    if (std::ranges::any_of(members, [&](const ProcessStat& member) { return member.group == group; }))
      ::kill(-group, SIGKILL);
  for (auto last_ending = std::chrono::steady_clock::now();
       !members.empty() && std::chrono::steady_clock::now() - last_ending < killed_stall;) {
    std::this_thread::sleep_for(look_interval);
    auto now_running = members_running(groups);
    // A drop in the count restarts the stall clock, so the limit runs from the latest ending, not
    // from the kill.
    if (now_running.size() < members.size()) last_ending = std::chrono::steady_clock::now();
    members = std::move(now_running);
  }
}

}  // namespace vorn
