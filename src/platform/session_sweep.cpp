#include "platform/session_sweep.hpp"

#include "platform/process_table.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace vorn {
namespace {

// A process that forks as fast as it is stopped could otherwise keep this busy for ever.
constexpr int sweep_rounds = 50;

// The running processes of the session and those below them, with whether each is stopped.
std::vector<ProcessStat> session_and_below(pid_t leader) {
  const auto table = process_table();
  std::multimap<pid_t, const ProcessStat*> below;  // parent to child
  std::vector<const ProcessStat*> found;
  for (const auto& process : table) {
    below.emplace(process.parent, &process);
    if (process.session == leader) found.push_back(&process);
  }
  for (std::size_t at = 0; at < found.size(); ++at) {
    for (auto [child, end] = below.equal_range(found[at]->pid); child != end; ++child) {
      if (child->second->session != leader) found.push_back(child->second);
    }
  }
  std::vector<ProcessStat> running;
  for (const ProcessStat* process : found)
    if (process->state != 'Z') running.push_back(*process);
  return running;
}

bool stopped(const ProcessStat& process) { return process.state == 'T' || process.state == 't'; }

}  // namespace

void end_session_and_below(pid_t leader) {
  // Init's session, or one this process or an ancestor of it belongs to, holds far more than a
  // keeper ever started; stopping it would stop this process too, for good.
  if (reaches_own_line(leader, true)) return;
  for (int round = 0; round < sweep_rounds; ++round) {
    auto found = session_and_below(leader);
    // Something started below a keeper may have started this one: it and its ancestors stay.
    const auto line = own_line();
    std::erase_if(found, [&](const ProcessStat& process) {
      return std::ranges::any_of(line, [&](const ProcessStat& own) { return own.pid == process.pid; });
    });
    if (found.empty()) return;
    // Killed only once every one of them is seen stopped: then nothing can have slipped out.
    const bool all_stopped = std::ranges::all_of(found, stopped);
    for (const auto& process : found) ::kill(process.pid, all_stopped ? SIGKILL : SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a signal lands asynchronously
  }
}

}  // namespace vorn
