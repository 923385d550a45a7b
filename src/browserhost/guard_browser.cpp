// Knowing the browser: which of the guard's connections its processes hold, read from their
// descriptors, and which connection surely is someone else's.
#include "browserhost/guard_peers.hpp"
#include "browserhost/guard_shared.hpp"

namespace vorn::guard_detail {

namespace {

// How long a list of the browser's processes serves: listing walks all of /proc, and the browser's
// process that connects (its network service) lives as long as the browser.
constexpr auto browser_list_life = std::chrono::seconds(1);

}  // namespace

std::optional<AbortHandle> evict_outsider(Shared& shared, const tcp::endpoint& guard_end, bool& unsure) {
  unsure = false;
  for (auto task = shared.tasks.begin(); task != shared.tasks.end(); ++task) {
    auto& [id, entry] = *task;
    if (entry.known_browser) continue;
    if (!entry.client_socket) entry.client_socket = client_socket_inode(entry.peer, guard_end);
    if (!entry.client_socket) continue;  // the kernel could not say: never evicted on a guess
    if (*entry.client_socket != 0 && shared.browser_sockets.contains(*entry.client_socket)) {
      entry.known_browser = true;
      continue;
    }
    if (*entry.client_socket != 0 && id >= shared.tasks_before_done_read) {
      unsure = true;
      continue;
    }
    AbortHandle evicted = std::move(entry.abort);
    shared.tasks.erase(task);
    return evicted;
  }
  return std::nullopt;
}

void read_browser_sockets(Shared& shared, std::uint64_t number) {
  std::function<std::vector<pid_t>()> list_processes;
  std::vector<pid_t> processes;
  std::uint64_t tasks_before = 0;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard hold(shared.tasks_lock);
    tasks_before = shared.tasks_before_read;
    processes = shared.browser_list;
    if (processes.empty() || now - shared.listed_at >= browser_list_life) list_processes = shared.browser_processes;
  }
  if (list_processes) processes = list_processes();
  auto sockets = sockets_of(processes);
  std::lock_guard hold(shared.tasks_lock);
  if (list_processes) {
    shared.browser_list = std::move(processes);
    shared.listed_at = now;
  }
  shared.browser_sockets = std::move(sockets);
  shared.reads_done = number;
  shared.tasks_before_done_read = tasks_before;
  shared.reading = false;
  shared.wake_readers();
}

std::uint64_t start_read(Shared& shared) {
  if (shared.reading || !shared.browser_processes) return 0;
  shared.reading = true;
  shared.tasks_before_read = shared.next_task;
  return ++shared.reads_started;
}

}  // namespace vorn::guard_detail
