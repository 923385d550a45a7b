#pragma once
// What the guard's files share: the state of one running guard and the steps that cross from one
// file to another. Only the guard's own files include it.
#include "browserhost/guard.hpp"

#include "core/abortable_task.hpp"
#include "core/utf8.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vorn {

namespace guard_detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Who a connection that found every slot taken comes from.
enum class PeerKind { unknown, browser, outsider };

// Where one connection runs: an executor that runs one of its handlers at a time (one of the
// runtime's single-threaded contexts, or else a strand), so its steps need no strand of their own.
using ConnectionExecutor = asio::any_io_executor;

// The running tunnels of one connection thread (or of all the strands), whose idle time one
// sleeper watches: a timer of its own per tunnel cost every tunnel's start a setting of the
// thread's timer before its first byte. Tunnels come and go under the sleeper, which sleeps until
// the earliest tunnel could be idle for the whole limit and ends once none is left.
struct IdleTunnels {
  struct Entry {
    // When something last went through, in milliseconds since `started` on the guard's clock.
    std::atomic<std::uint64_t> last_ms{0};
    std::chrono::nanoseconds started{};
    // Ends the tunnel; called on the watcher's executor, it posts to the tunnel's own.
    std::function<void()> end;
    bool ending = false;
  };
  std::mutex lock;  // the tunnels, their watch and the guard's stop may run on different threads
  std::vector<Entry*> entries;
  bool watching = false;
  AbortHandle watcher;
};

// A plain-text answer that closes the connection, marked as the guard's own.
std::string answer(std::string_view status, std::string_view body, std::string_view mark);
// FD_CLOEXEC is the only descriptor flag, so it is set without reading the others first.
void close_on_exec(int fd);
// Room for a read at the end of `bytes`, which the caller trims to what came. The room is not
// zeroed: for a head's 8 KiB that cost more than the rest of reading it.
asio::mutable_buffer room_after(std::string& bytes, std::size_t room);

}  // namespace guard_detail

struct Guard::Shared {
  explicit Shared(GuardConfig& config)
      : rules(GuardRulesSettings{config.resolver, config.clock, config.resolve_timeout, config.initial_mode,
                                 config.list_networks}),
        on_refusal(std::move(config.on_refusal)),
        max_head_bytes(config.max_head_bytes),
        max_connections(config.max_connections),
        head_timeout(config.head_timeout),
        connect_timeout(config.connect_timeout),
        idle_timeout(config.idle_timeout),
        inspect_timeout(config.inspect_timeout),
        target_check(std::move(config.target_check)),
        answer_mark(std::move(config.answer_mark)) {
    for (const auto& executor : config.connection_executors) contexts.emplace_back().executor = executor;
  }

  GuardRules rules;
  GuardRefusalSink on_refusal;
  std::uint64_t max_head_bytes;
  std::uint64_t max_connections;
  GuardDuration head_timeout, connect_timeout, idle_timeout, inspect_timeout;
  GuardTargetCheck target_check;
  const std::string answer_mark;
  // The connection threads, each with the number of connections it runs now.
  struct Context {
    boost::asio::any_io_executor executor;
    std::atomic<std::size_t> connections{0};
    guard_detail::IdleTunnels idle;
  };
  std::deque<Context> contexts;
  // The tunnels of connections that run on strands, for want of connection threads.
  guard_detail::IdleTunnels idle_on_strands;
  Context* context_of(const boost::asio::any_io_executor& executor) {
    for (auto& context : contexts)
      if (context.executor == executor) return &context;
    return nullptr;
  }

  // The live connection tasks, oldest first, so that stopping the guard ends each of them.
  struct Task {
    AbortHandle abort;
    boost::asio::ip::tcp::endpoint peer;
    bool known_browser = false;
    std::optional<std::uint64_t> client_socket;  // asked of the kernel when first needed
    bool browser_left = false;                   // its browser let go before `abort` was filled in
  };
  std::mutex tasks_lock;
  bool stopped = false;
  std::uint64_t next_task = 0;
  std::map<std::uint64_t, Task> tasks;
  AbortHandle accept_task;

  // The browser, under tasks_lock: how to list its processes, the list as last made and when, and
  // the sockets its processes held at the last read of their descriptors.
  std::function<std::vector<pid_t>()> browser_processes;
  std::vector<pid_t> browser_list;
  std::chrono::steady_clock::time_point listed_at;
  std::unordered_set<std::uint64_t> browser_sockets;
  // Reads started and done, whether one runs, and the first task not yet started when the last
  // finished read began: every task before it that is the browser's had its socket in that read.
  std::uint64_t reads_done = 0, reads_started = 0, tasks_before_read = 0, tasks_before_done_read = 0;
  bool reading = false;

  // Connections that came while every slot was taken, each woken through its timer whenever a
  // slot comes back or the browser's sockets have been read again.
  struct Waiter {
    std::shared_ptr<boost::asio::steady_timer> wake;
    guard_detail::PeerKind kind = guard_detail::PeerKind::unknown;
    bool turned_away = false;
  };
  std::uint64_t next_waiter = 0;
  std::map<std::uint64_t, Waiter> waiters;

  // Under tasks_lock. A slot came back: the longest waiting may take it.
  void wake_first_waiter() {
    for (auto& [id, waiter] : waiters)
      if (!waiter.turned_away) return wake(waiter);
  }
  // Under tasks_lock. The browser's sockets were read: whoever waited to be told apart, or for an
  // outsider's connection to take the place of, may go on.
  void wake_readers() {
    for (auto& [id, waiter] : waiters)
      if (waiter.kind != guard_detail::PeerKind::outsider) wake(waiter);
  }
  // Under tasks_lock. The guard stops.
  void wake_waiters() {
    for (auto& [id, waiter] : waiters) wake(waiter);
  }
  static void wake(const Waiter& waiter) {
    if (!waiter.wake) return;  // not waiting yet: it looks before its first wait
    boost::asio::post(waiter.wake->get_executor(), [timer = waiter.wake] { timer->cancel(); });
  }

  void report(std::string_view target, std::string_view reason) {
    if (on_refusal) on_refusal(first_characters(target, 200), std::string(reason));
  }
};

namespace guard_detail {

using Shared = Guard::Shared;

// The tunnel (guard_tunnel.cpp).
enum class Inspection { go_ahead, refused };
// While the page, not the person, has the browser: a plain-text head inside a tunnel must not ask
// for a WebSocket. TLS starts with a byte that is no capital letter and passes untouched.
asio::awaitable<Inspection> inspect_tunnel(Shared& shared, tcp::socket& browser, std::string& kept);
// Both directions: the way out runs here, the way back as a task of its own on the connection's
// executor. Whichever ends first cancels what the other waits on, and the tunnel returns once both
// have ended. (The awaitable operators' `||` started a task per branch and one more per pair.)
// Closing the guard, or the idle watch of the tunnel's thread, shuts both sockets down, which ends
// both directions at once; a task per tunnel watching the mode made every tunnel's start markedly
// dearer. A forwarded plain request (`forwarded` given) has its answer's heads cleaned of the
// guard's mark on the way back, and its connection ends with its answer.
struct ForwardedRequest {
  bool websocket = false;    // it asked for a WebSocket (let through only while the person has the browser)
  bool head_method = false;  // HEAD: its answer has no body whatever its head says
};
asio::awaitable<void> run_tunnel(const std::shared_ptr<Shared>& shared, tcp::socket& browser, tcp::socket& site,
                                 std::optional<ForwardedRequest> forwarded);

// One connection's task (guard_proxy.cpp).
// Takes a slot already counted under tasks_lock: `id` came from `next_task` there.
void run_connection(const std::shared_ptr<Shared>& shared, ConnectionExecutor serial, tcp::socket browser,
                    std::uint64_t id);

// The waiting room (guard_room.cpp).
// Lets in a connection that finds a free slot at once. When every slot is taken, the kernel names
// the client's socket; a client that has already let go is turned away at once, any other waits for
// room on its executor, told apart from the browser by that socket.
void admit(const std::shared_ptr<Shared>& shared, ConnectionExecutor serial, tcp::socket browser, tcp::endpoint peer,
           const tcp::endpoint& guard_end);

// Knowing the browser (guard_browser.cpp).
// Under tasks_lock: the oldest connection that is surely not the browser's, to make room for one
// that is. Any local program can connect here, and must not be able to shut the browser out by
// holding every slot. A connection is surely someone else's when its client has let go of its
// socket, or when the browser's processes did not hold that socket at a read made after it came.
// `unsure` tells whether some connection could not be told apart yet.
std::optional<AbortHandle> evict_outsider(Shared& shared, const tcp::endpoint& guard_end, bool& unsure);
// Reads which sockets the browser's processes hold, from their own descriptors; the list of the
// processes is made again only when it is older than browser_list_life. One read at a time serves
// every connection that came before it began.
void read_browser_sockets(Shared& shared, std::uint64_t number);
// Under tasks_lock: starts a read unless one runs; its number, or 0.
std::uint64_t start_read(Shared& shared);

}  // namespace guard_detail

}  // namespace vorn
