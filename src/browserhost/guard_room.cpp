// The guard's waiting room: a connection that finds every slot taken waits a moment for one, and
// the browser's takes the place of someone else's.
#include "browserhost/guard_peers.hpp"
#include "browserhost/guard_shared.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>

namespace vorn::guard_detail {

namespace {

// How long a connection that finds every slot taken waits for one to come back (a tunnel the
// browser has just closed may not have ended here yet) before it is turned away.
constexpr auto room_wait = std::chrono::seconds(1);
// How many such connections wait at once, in multiples of the connection limit.
constexpr std::size_t waiting_room_factor = 4;

// A connection turned away gets the 503 if it can go out at once; nothing waits on it.
void turn_away(const Shared& shared, tcp::socket& browser) {
  const std::string busy = answer("503 Service Unavailable", "too many connections", shared.answer_mark);
  boost::system::error_code ignored;
  browser.non_blocking(true, ignored);
  browser.write_some(asio::buffer(busy), ignored);
  browser.close(ignored);
}

// Under tasks_lock: a slot for a connection that may take one, if there is one.
std::optional<std::uint64_t> take_slot(Shared& shared, const tcp::endpoint& peer, bool browser) {
  if (shared.stopped || shared.tasks.size() >= shared.max_connections) return std::nullopt;
  std::uint64_t id = shared.next_task++;
  shared.tasks.emplace(id, Shared::Task{AbortHandle{}, peer, browser});
  return id;
}

// A connection that found every slot taken: it waits a moment for one to come back, and when it
// is the browser's it takes the place of the oldest connection of anyone else.
asio::awaitable<void> wait_for_room(std::shared_ptr<Shared> shared, ConnectionExecutor serial, tcp::socket browser,
                                    tcp::endpoint peer, tcp::endpoint guard_end, std::uint64_t client_socket,
                                    std::uint64_t waiter) {
  auto wake = std::make_shared<asio::steady_timer>(serial);
  const auto deadline = std::chrono::steady_clock::now() + room_wait;
  std::uint64_t read_needed;
  {
    std::lock_guard hold(shared->tasks_lock);
    auto me = shared->waiters.find(waiter);
    if (me == shared->waiters.end()) co_return turn_away(*shared, browser);  // the guard stopped meanwhile
    me->second.wake = wake;
    // A read that begins from now on sees this connection's socket if the browser holds it.
    read_needed = shared->reads_started + 1;
  }
  for (;;) {
    std::optional<std::uint64_t> slot;
    std::optional<AbortHandle> evicted;
    std::uint64_t read_number = 0;
    bool waiting = false;
    {
      std::lock_guard hold(shared->tasks_lock);
      Shared::Waiter& me = shared->waiters.at(waiter);
      if (me.kind == PeerKind::unknown && shared->reads_done >= read_needed)
        me.kind = shared->browser_sockets.contains(client_socket) ? PeerKind::browser : PeerKind::outsider;
      const bool is_browser = me.kind == PeerKind::browser;
      if (!me.turned_away) slot = take_slot(*shared, peer, is_browser);
      bool unsure = false;
      if (!slot && is_browser && !shared->stopped) {
        evicted = evict_outsider(*shared, guard_end, unsure);
        if (evicted) slot = take_slot(*shared, peer, true);
      }
      if (!slot && (me.kind == PeerKind::unknown || unsure)) read_number = start_read(*shared);
      if (slot || me.turned_away || shared->stopped || std::chrono::steady_clock::now() >= deadline) {
        shared->waiters.erase(waiter);
        // A slot this one leaves untaken goes to the next in line.
        if (!slot && shared->tasks.size() < shared->max_connections) shared->wake_first_waiter();
      } else {
        waiting = true;
        wake->expires_at(deadline);
      }
    }
    if (evicted) (*evicted)();
    if (slot) co_return run_connection(shared, std::move(serial), std::move(browser), *slot);
    if (read_number) read_browser_sockets(*shared, read_number);
    if (!waiting) co_return turn_away(*shared, browser);
    if (read_number) continue;
    co_await wake->async_wait(use_tuple);
  }
}

}  // namespace

void admit(const std::shared_ptr<Shared>& shared, ConnectionExecutor serial, tcp::socket browser, tcp::endpoint peer,
           const tcp::endpoint& guard_end) {
  std::optional<std::uint64_t> free_slot;
  bool tell_apart = false;
  {
    std::lock_guard hold(shared->tasks_lock);
    if (shared->stopped) return;
    free_slot = take_slot(*shared, peer, false);
    tell_apart = static_cast<bool>(shared->browser_processes);
  }
  if (free_slot) return run_connection(shared, std::move(serial), std::move(browser), *free_slot);
  // Nothing to ask when no browser is known (or the kernel cannot say): no one takes another's place.
  std::optional<std::uint64_t> client_socket = tell_apart ? client_socket_inode(peer, guard_end) : std::nullopt;
  if (client_socket == 0u) return turn_away(*shared, browser);
  std::optional<std::uint64_t> slot;
  std::uint64_t waiter = 0;
  bool room_full = false;
  {
    std::lock_guard hold(shared->tasks_lock);
    if (shared->stopped) return;
    slot = take_slot(*shared, peer, false);
    if (!slot) {
      PeerKind kind = !client_socket                                    ? PeerKind::outsider
                      : shared->browser_sockets.contains(*client_socket) ? PeerKind::browser
                                                                         : PeerKind::unknown;
      if (shared->waiters.size() >= shared->max_connections * waiting_room_factor) {
        // A flood must not keep the browser out of the waiting room: the oldest waiter known to be
        // someone else's gives up its place, else the oldest not yet told apart.
        auto oldest_of = [&](PeerKind wanted) {
          return std::find_if(shared->waiters.begin(), shared->waiters.end(), [&](const auto& entry) {
            return entry.second.kind == wanted && !entry.second.turned_away;
          });
        };
        auto giving_up = oldest_of(PeerKind::outsider);
        if (giving_up == shared->waiters.end()) giving_up = oldest_of(PeerKind::unknown);
        room_full = giving_up == shared->waiters.end();
        if (!room_full) {
          giving_up->second.turned_away = true;
          Shared::wake(giving_up->second);
        }
      }
      if (!room_full) {
        waiter = shared->next_waiter++;
        shared->waiters.emplace(waiter, Shared::Waiter{nullptr, kind});
      }
    }
  }
  if (slot) return run_connection(shared, std::move(serial), std::move(browser), *slot);
  if (room_full) return turn_away(*shared, browser);
  asio::co_spawn(serial,
                 wait_for_room(shared, serial, std::move(browser), peer, guard_end, client_socket.value_or(0), waiter),
                 asio::detached);
}

}  // namespace vorn::guard_detail
