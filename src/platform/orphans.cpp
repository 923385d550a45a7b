/*
 * Makes this process inherit its orphaned descendants, and later kills and reaps those it did not
 * start itself. The notes of started and reaped children maintain a locked set that tells the two
 * kinds apart. Adoption has to be switched on beforehand, or orphans are handed to another process
 * and the sweep does not find them.
 */
#include "platform/orphans.hpp"

#include "platform/process_table.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vorn {
namespace {

// A process that forks as fast as it is killed could otherwise keep this busy for ever.
constexpr int sweep_rounds = 50;

struct StartedChildren {
  std::mutex lock;
  std::set<pid_t> pids;
};

StartedChildren& started_children() {
  static StartedChildren children;
  return children;
}

}  // namespace

void adopt_orphans() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

void note_started_child(pid_t pid) {
  auto& children = started_children();
  std::lock_guard hold(children.lock);
  children.pids.insert(pid);
}

void note_reaped_child(pid_t pid) {
  auto& children = started_children();
  std::lock_guard hold(children.lock);
  children.pids.erase(pid);
}

void end_adopted_orphans(unsigned long long since) {
  const pid_t self = ::getpid();
  for (int round = 0; round < sweep_rounds; ++round) {
    // Read before the set of started children is copied: the other way round, a child started and
    // noted in between would be in the table but not in the set, and would pass for an orphan.
    const auto table = process_table();
    std::set<pid_t> started;
    {
      auto& children = started_children();
      std::lock_guard hold(children.lock);
      started = children.pids;
    }
    std::set<pid_t> kept_sessions = {::getsid(0)};
    std::multimap<pid_t, pid_t> below;  // parent to child
    for (const auto& process : table) {
      below.emplace(process.parent, process.pid);
      // A started child that leads a session protects it: with child 500 running, an adopted
      // process in session 500 is spared.
      if (started.contains(process.pid) && process.state != 'Z') kept_sessions.insert(process.pid);
    }
    std::vector<pid_t> orphans;
    for (const auto& process : table) {
      if (process.parent == self && !started.contains(process.pid) && process.start_time >= since &&
          !kept_sessions.contains(process.session)) {
        orphans.push_back(process.pid);
      }
    }
    if (orphans.empty()) return;
    // What lies below an orphan goes with it; once killed, it is handed here and reaped next round.
    std::vector<pid_t> doomed = orphans;
    // The list grows while it is walked, hence the index: orphan 10 with child 11 and grandchild
    // 12 becomes 10, 11, 12.
    for (std::size_t at = 0; at < doomed.size(); ++at) {
      for (auto [child, end] = below.equal_range(doomed[at]); child != end; ++child) doomed.push_back(child->second);
    }
    for (pid_t pid : doomed) ::kill(pid, SIGKILL);
    // Just the orphans are waited for, since waitpid works on direct children alone.
    for (pid_t pid : orphans) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace vorn
