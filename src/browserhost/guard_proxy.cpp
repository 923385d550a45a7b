// The guard proxy's sockets: the accept loop, one task per connection, and the tunnel.
#include "browserhost/guard.hpp"

#include "browserhost/guard_head.hpp"
#include "browserhost/guard_peers.hpp"
#include "core/abortable_task.hpp"
#include "core/sigpipe.hpp"
#include "core/utf8.hpp"
#include "net/site_rules.hpp"
#include "net/socket_deadline.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view established = "HTTP/1.1 200 Connection Established\r\n\r\n";
// Per direction, for the buffer or the pipe alike. The kernel counts pipe pages per user, so
// larger pipes held by many tunnels would shrink every other pipe of the person's programs.
constexpr std::size_t tunnel_buffer_bytes = 65536;
// How many empty pipes each thread keeps for the next tunnels: two tunnels' worth.
constexpr std::size_t pipes_kept_per_thread = 4;
// How long a connection that finds every slot taken waits for one to come back (a tunnel the
// browser has just closed may not have ended here yet) before it is turned away.
constexpr auto room_wait = std::chrono::seconds(1);
// How many such connections wait at once, in multiples of the connection limit.
constexpr std::size_t waiting_room_factor = 4;
// How long a list of the browser's processes serves: listing walks all of /proc, and the browser's
// process that connects (its network service) lives as long as the browser.
constexpr auto browser_list_life = std::chrono::seconds(1);

// Who a connection that found every slot taken comes from.
enum class PeerKind { unknown, browser, outsider };

std::string answer(std::string_view status, std::string_view body) {
  std::string text = "HTTP/1.1 ";
  text.append(status).append("\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n").append(body);
  return text;
}

// FD_CLOEXEC is the only descriptor flag, so it is set without reading the others first.
void close_on_exec(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void no_delay(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

}  // namespace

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
        target_check(std::move(config.target_check)) {
    for (const auto& executor : config.connection_executors) contexts.emplace_back().executor = executor;
  }

  GuardRules rules;
  GuardRefusalSink on_refusal;
  std::uint64_t max_head_bytes;
  std::uint64_t max_connections;
  GuardDuration head_timeout, connect_timeout, idle_timeout, inspect_timeout;
  GuardTargetCheck target_check;
  // The connection threads, each with the number of connections it runs now.
  struct Context {
    asio::any_io_executor executor;
    std::atomic<std::size_t> connections{0};
  };
  std::deque<Context> contexts;
  Context* context_of(const asio::any_io_executor& executor) {
    for (auto& context : contexts)
      if (context.executor == executor) return &context;
    return nullptr;
  }

  // The live connection tasks, oldest first, so that stopping the guard ends each of them.
  struct Task {
    AbortHandle abort;
    asio::ip::tcp::endpoint peer;
    bool known_browser = false;
    std::optional<std::uint64_t> client_socket;  // asked of the kernel when first needed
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
    std::shared_ptr<asio::steady_timer> wake;
    PeerKind kind = PeerKind::unknown;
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
      if (waiter.kind != PeerKind::outsider) wake(waiter);
  }
  // Under tasks_lock. The guard stops.
  void wake_waiters() {
    for (auto& [id, waiter] : waiters) wake(waiter);
  }
  static void wake(const Waiter& waiter) {
    if (!waiter.wake) return;  // not waiting yet: it looks before its first wait
    asio::post(waiter.wake->get_executor(), [timer = waiter.wake] { timer->cancel(); });
  }

  void report(std::string_view target, std::string_view reason) {
    if (on_refusal) on_refusal(first_characters(target, 200), std::string(reason));
  }
};

namespace {

using Shared = Guard::Shared;

// Writes a refusal and ends the browser's sending side; a failed write ends the connection as well.
asio::awaitable<void> refuse(tcp::socket& browser, std::string_view status, std::string_view body) {
  std::string text = answer(status, body);
  co_await asio::async_write(browser, asio::buffer(text), use_tuple);
  boost::system::error_code ignored;
  browser.shutdown(tcp::socket::shutdown_send, ignored);
}

enum class HeadRead { complete, too_large, ended };

// Room for a read at the end of `bytes`, which the caller trims to what came. The room is not
// zeroed: for a head's 8 KiB that cost more than the rest of reading it.
asio::mutable_buffer room_after(std::string& bytes, std::size_t room) {
  std::size_t before = bytes.size();
  bytes.resize_and_overwrite(before + room, [](char*, std::size_t size) { return size; });
  return asio::buffer(bytes.data() + before, room);
}

// Reads until the first blank line, within the head deadline. `bytes` ends up holding the head
// and whatever came after it in the same reads.
asio::awaitable<std::pair<HeadRead, std::size_t>> read_head(Shared& shared, tcp::socket& browser, std::string& bytes) {
  // What has come already is taken without waiting: the head usually comes right behind the
  // connection, and then the deadline, which costs a system call, is never set.
  std::optional<SocketDeadline> deadline;
  for (;;) {
    // Read straight into the buffer: a chunk on the coroutine's frame made every connection's frame
    // too large for the runtime's recycled blocks.
    std::size_t before = bytes.size();
    boost::system::error_code error;
    std::size_t got = 0;
    if (!deadline) {
      ssize_t taken = ::recv(browser.native_handle(), room_after(bytes, 8192).data(), 8192, MSG_DONTWAIT);
      if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        bytes.resize(before);
        deadline.emplace(browser, shared.head_timeout);
        continue;
      }
      if (taken < 0) error.assign(errno, boost::system::system_category());
      got = taken > 0 ? static_cast<std::size_t>(taken) : 0;
    } else {
      if (deadline->passed()) co_return std::pair{HeadRead::ended, 0};
      std::tie(error, got) = co_await browser.async_read_some(room_after(bytes, 8192), use_tuple);
    }
    bytes.resize(before + got);
    if (error || got == 0) co_return std::pair{HeadRead::ended, 0};
    std::size_t end = bytes.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
    if (end != std::string::npos) {
      std::size_t head_size = end + 4;
      co_return std::pair{head_size <= shared.max_head_bytes ? HeadRead::complete : HeadRead::too_large, head_size};
    }
    if (bytes.size() > shared.max_head_bytes) co_return std::pair{HeadRead::too_large, 0};
  }
}

// Tries the addresses in turn, sharing what is left of the time evenly among those not tried yet.
asio::awaitable<bool> connect_site(Shared& shared, tcp::socket& site, const std::vector<asio::ip::address>& addresses,
                                   std::uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + shared.connect_timeout;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= decltype(left)::zero()) break;
    boost::system::error_code ignored;
    site.close(ignored);
    site.open(addresses[i].is_v4() ? tcp::v4() : tcp::v6(), ignored);
    SocketDeadline attempt(site, left / static_cast<long>(addresses.size() - i));
    auto [error] = co_await site.async_connect(tcp::endpoint(addresses[i], port), use_tuple);
    if (!error) {
      close_on_exec(site.native_handle());
      co_return true;
    }
  }
  boost::system::error_code ignored;
  site.close(ignored);
  co_return false;
}

enum class Inspection { go_ahead, refused };

// While the page, not the person, has the browser: a plain-text head inside a tunnel must not ask
// for a WebSocket. TLS starts with a byte that is no capital letter and passes untouched.
asio::awaitable<Inspection> inspect_tunnel(Shared& shared, tcp::socket& browser, std::string& kept) {
  // Set at the first read: TLS has usually come with the head, and a deadline costs a system call.
  std::optional<SocketDeadline> deadline;
  for (;;) {
    if (!kept.empty() && !(kept.front() >= 'A' && kept.front() <= 'Z')) co_return Inspection::go_ahead;
    if (std::size_t end = kept.find("\r\n\r\n"); end != std::string::npos)
      co_return is_websocket_upgrade(std::string_view(kept).substr(0, end + 4)) ? Inspection::refused
                                                                                 : Inspection::go_ahead;
    if (kept.size() > shared.max_head_bytes) co_return Inspection::refused;
    if (!deadline)
      deadline.emplace(browser, shared.inspect_timeout);
    else if (deadline->passed())
      break;
    std::size_t before = kept.size();
    auto [error, got] = co_await browser.async_read_some(room_after(kept, 4096), use_tuple);
    kept.resize(before + got);
    if (!error && got > 0) continue;
    if (!deadline->passed()) co_return Inspection::go_ahead;  // the end of input or an error
  }
  co_return kept.empty() ? Inspection::go_ahead : Inspection::refused;
}

// When something last went through a tunnel, in milliseconds since it started; both directions
// write it, the idle watch reads it.
struct Activity {
  GuardClock& clock;
  GuardDuration start;
  std::atomic<std::uint64_t> last_ms{0};

  std::uint64_t elapsed_ms() const {
    auto since = clock.now() - start;
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
  void touch() { last_ms.store(elapsed_ms(), std::memory_order_relaxed); }
};

asio::awaitable<void> copy_bytes(tcp::socket& from, tcp::socket& to, Activity& activity) {
  std::unique_ptr<char[]> buffer(new char[tunnel_buffer_bytes]);
  for (;;) {
    auto [read_error, got] = co_await from.async_read_some(asio::buffer(buffer.get(), tunnel_buffer_bytes), use_tuple);
    if (read_error || got == 0) co_return;
    // Noted before the write, so that whoever sees the bytes arrive also sees the activity.
    activity.touch();
    auto [write_error, written] = co_await asio::async_write(to, asio::buffer(buffer.get(), got), use_tuple);
    if (write_error) co_return;
  }
}

// The pipe of one direction of a tunnel. Each thread keeps a few pipes that their tunnels left
// empty for the next tunnels: making, sizing and closing two pipes cost eight system calls per
// tunnel. A pipe that still holds bytes when its tunnel ends is closed, never kept, so no tunnel
// can receive another's bytes.
class TunnelPipe {
 public:
  TunnelPipe() {
    auto& kept = kept_pipes().ends;
    if (!kept.empty()) {
      ends_ = kept.back();
      kept.pop_back();
      return;
    }
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
    ends_ = {fds[0], fds[1]};
    ::fcntl(ends_.write, F_SETPIPE_SZ, static_cast<int>(tunnel_buffer_bytes));
  }
  ~TunnelPipe() {
    if (ends_.read < 0) return;
    auto& kept = kept_pipes().ends;
    if (held == 0 && kept.size() < pipes_kept_per_thread)
      kept.push_back(ends_);
    else
      close(ends_);
  }
  TunnelPipe(const TunnelPipe&) = delete;
  TunnelPipe& operator=(const TunnelPipe&) = delete;

  bool usable() const { return ends_.read >= 0; }
  int read_end() const { return ends_.read; }
  int write_end() const { return ends_.write; }
  // The bytes in the pipe now, counted by whoever moves them.
  std::size_t held = 0;

 private:
  struct Ends {
    int read = -1, write = -1;
  };
  static void close(Ends ends) {
    ::close(ends.read);
    ::close(ends.write);
  }
  struct Kept {
    std::vector<Ends> ends;
    ~Kept() {
      for (Ends pipe : ends) close(pipe);
    }
  };
  static Kept& kept_pipes() {
    thread_local Kept kept;
    return kept;
  }
  Ends ends_;
};

// The same copy through a pipe with splice, so the bytes never pass through this process's
// memory; read and write as above where a pipe cannot be had.
asio::awaitable<void> splice_bytes(tcp::socket& from, tcp::socket& to, Activity& activity) {
  TunnelPipe pipe;
  // Both sockets are usually non-blocking already from their earlier asynchronous steps; setting it
  // again cost two system calls per direction.
  boost::system::error_code error;
  if (!from.native_non_blocking()) from.native_non_blocking(true, error);
  if (!error && !to.native_non_blocking()) to.native_non_blocking(true, error);
  if (!pipe.usable() || error) co_return co_await copy_bytes(from, to, activity);
  constexpr unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
  for (;;) {
    ssize_t in = ::splice(from.native_handle(), nullptr, pipe.write_end(), nullptr, tunnel_buffer_bytes, flags);
    if (in == 0) co_return;
    if (in < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) co_return;
      auto [wait_error] = co_await from.async_wait(tcp::socket::wait_read, use_tuple);
      if (wait_error) co_return;
      continue;
    }
    activity.touch();
    block_sigpipe_on_this_thread();
    for (pipe.held = static_cast<std::size_t>(in); pipe.held > 0;) {
      ssize_t out = ::splice(pipe.read_end(), nullptr, to.native_handle(), nullptr, pipe.held, flags);
      if (out > 0) {
        pipe.held -= static_cast<std::size_t>(out);
        continue;
      }
      if (out < 0 && errno == EINTR) continue;
      if (out == 0 || errno != EAGAIN) co_return;
      auto [wait_error] = co_await to.async_wait(tcp::socket::wait_write, use_tuple);
      if (wait_error) co_return;
      block_sigpipe_on_this_thread();
    }
  }
}

asio::awaitable<void> idle_watch(Shared& shared, Activity& activity) {
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(shared.idle_timeout);
  for (;;) {
    std::uint64_t now = activity.elapsed_ms();
    std::uint64_t last = activity.last_ms.load(std::memory_order_relaxed);
    auto idle = std::chrono::milliseconds(now > last ? now - last : 0);
    if (idle >= limit) co_return;
    co_await activity.clock.sleep(limit - idle);
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
  }
}

// Both directions and the idle watch: the way out runs here, the way back and the watch as tasks
// of their own on the connection's executor. Whichever ends first cancels what the others wait on,
// and the tunnel returns once all three have ended. (The awaitable operators' `||` started a task per
// branch and one more per pair.) Closing the guard shuts both sockets down, which ends both
// directions at once; a fourth task watching the mode made every tunnel's start markedly dearer.
asio::awaitable<void> run_tunnel(Shared& shared, tcp::socket& browser, tcp::socket& site) {
  Activity activity{shared.rules.clock(), shared.rules.clock().now()};
  auto executor = co_await asio::this_coro::executor;
  // The sockets are only touched on the connection's executor, and only while the tunnel runs.
  auto running = std::make_shared<bool>(true);
  auto shut_down = [&browser, &site] {
    ::shutdown(browser.native_handle(), SHUT_RDWR);
    ::shutdown(site.native_handle(), SHUT_RDWR);
  };
  ModeWatch watch = shared.rules.watch_mode([executor, weak = std::weak_ptr(running), shut_down](GuardMode mode) {
    if (mode != GuardMode::closed) return;
    asio::post(executor, [weak, shut_down] {
      if (weak.lock()) shut_down();
    });
  });
  if (shared.rules.mode() == GuardMode::closed) shut_down();

  int others_running = 2;
  asio::steady_timer others_ended(executor, asio::steady_timer::time_point::max());
  asio::cancellation_signal stop_watch;
  auto end_all = [&] {
    boost::system::error_code ignored;
    browser.cancel(ignored);
    site.cancel(ignored);
    stop_watch.emit(asio::cancellation_type::all);
    others_ended.cancel();
  };
  auto ended = [&](std::exception_ptr) {
    --others_running;
    end_all();
  };
  asio::co_spawn(executor, splice_bytes(site, browser, activity), ended);
  asio::co_spawn(executor, idle_watch(shared, activity), asio::bind_cancellation_slot(stop_watch.slot(), ended));
  co_await splice_bytes(browser, site, activity);
  end_all();
  // The others hold this frame's sockets and activity: the tunnel waits for them even when its own
  // task is stopped, which has cancelled what they wait on.
  co_await asio::this_coro::throw_if_cancelled(false);
  while (others_running > 0) co_await others_ended.async_wait(use_tuple);
}

void end_both(tcp::socket& browser, tcp::socket& site) {
  boost::system::error_code ignored;
  browser.shutdown(tcp::socket::shutdown_send, ignored);
  site.shutdown(tcp::socket::shutdown_send, ignored);
  browser.close(ignored);
  site.close(ignored);
}

asio::awaitable<void> serve_connection(std::shared_ptr<Shared> shared, tcp::socket browser) {
  no_delay(browser);
  std::string bytes;
  auto [read, head_size] = co_await read_head(*shared, browser, bytes);
  if (read == HeadRead::ended) co_return;
  if (read == HeadRead::too_large)
    co_return co_await refuse(browser, "431 Request Header Fields Too Large", "request headers too large");
  std::string kept = bytes.substr(head_size);
  ProxyRequest request = parse_proxy_head(std::string_view(bytes).substr(0, head_size));
  bytes.clear();

  std::string host;
  std::uint32_t port = 0;
  bool tunnel = false;
  std::string forward_head;
  if (std::holds_alternative<ProxyMalformed>(request))
    co_return co_await refuse(browser, "400 Bad Request", "not a proxy request");
  if (auto* not_http = std::get_if<ProxyNotHttp>(&request)) {
    shared->report(not_http->target, refusal::not_web);
    co_return co_await refuse(browser, "403 Forbidden", refusal::not_web);
  }
  if (auto* other = std::get_if<ProxyOtherSite>(&request)) {
    shared->report(other->target, refusal::other_site);
    co_return co_await refuse(browser, "403 Forbidden", refusal::other_site);
  }
  if (auto* connect = std::get_if<ProxyTunnel>(&request)) {
    host = std::move(connect->host);
    port = connect->port;
    tunnel = true;
  } else {
    auto& forward = std::get<ProxyForward>(request);
    host = std::move(forward.host);
    port = forward.port;
    forward_head = std::move(forward.head);
    if (forward.websocket && !shared->rules.handed()) {
      shared->report(host + ":" + std::to_string(port), refusal::websocket);
      co_return co_await refuse(browser, "403 Forbidden", refusal::websocket);
    }
  }

  std::string target = host + ":" + std::to_string(port);
  // (g++ 12 miscompiles co_await inside a conditional expression, hence the plain branches.)
  GuardCheck checked;
  if (shared->target_check)
    checked = co_await shared->target_check(host, port);
  else
    checked = co_await shared->rules.check(host, port);
  if (!checked) {
    shared->report(target, checked.error());
    co_return co_await refuse(browser, "403 Forbidden", checked.error());
  }
  tcp::socket site(browser.get_executor());
  if (!co_await connect_site(*shared, site, *checked, static_cast<std::uint16_t>(port))) {
    shared->report(target, refusal::no_connection);
    co_return co_await refuse(browser, "403 Forbidden", refusal::no_connection);
  }
  no_delay(site);

  boost::system::error_code write_error;
  if (tunnel)
    std::tie(write_error, std::ignore) = co_await asio::async_write(browser, asio::buffer(established), use_tuple);
  else
    std::tie(write_error, std::ignore) = co_await asio::async_write(site, asio::buffer(forward_head), use_tuple);
  if (write_error) co_return end_both(browser, site);
  if (tunnel && !shared->rules.handed() && co_await inspect_tunnel(*shared, browser, kept) == Inspection::refused) {
    shared->report(target, refusal::websocket);
    co_return end_both(browser, site);
  }
  if (!kept.empty()) {
    auto [kept_error, kept_written] = co_await asio::async_write(site, asio::buffer(kept), use_tuple);
    if (kept_error) co_return end_both(browser, site);
    kept.clear();
  }
  co_await run_tunnel(*shared, browser, site);
  end_both(browser, site);
}

// Where one connection runs: an executor that runs one of its handlers at a time (one of the
// runtime's single-threaded contexts, or else a strand), so its steps need no strand of their own.
using ConnectionExecutor = asio::any_io_executor;

// Where an accepted connection runs. On the connection threads, the listener's own (the first)
// keeps it unless it runs more than one connection more than the thread that runs the fewest, which
// then takes it: handing a connection to another thread cost a thread wake before its first step,
// and the one spare place lets a connection that is ending be replaced without a hand-off, while
// many tunnels at once still spread over every thread.
void place_connection(Shared& shared, tcp::socket& browser, tcp protocol) {
  if (shared.contexts.empty()) return;  // accepted on a strand of its own already
  const Shared::Context& home = shared.contexts.front();
  const Shared::Context* fewest = &home;
  for (const auto& context : shared.contexts)
    if (context.connections.load(std::memory_order_relaxed) < fewest->connections.load(std::memory_order_relaxed))
      fewest = &context;
  if (home.connections.load(std::memory_order_relaxed) <= fewest->connections.load(std::memory_order_relaxed) + 1)
    return;
  boost::system::error_code error;
  int fd = browser.release(error);
  if (error) return;  // not released: it stays on the listener's thread
  tcp::socket moved(fewest->executor);
  moved.assign(protocol, fd, error);
  if (error)
    ::close(fd);  // `browser` holds nothing now: the connection ends at its first step
  else
    browser = std::move(moved);
}

// Takes a slot already counted under tasks_lock: `id` came from `next_task` there.
void run_connection(const std::shared_ptr<Shared>& shared, ConnectionExecutor serial, tcp::socket browser,
                    std::uint64_t id) {
  std::weak_ptr<Shared> weak = shared;
  Shared::Context* context = shared->context_of(serial);
  if (context) context->connections.fetch_add(1, std::memory_order_relaxed);
  AbortHandle abort = spawn_abortable_on(serial, serve_connection(shared, std::move(browser)), [weak, id, context] {
    if (auto live = weak.lock()) {
      if (context) context->connections.fetch_sub(1, std::memory_order_relaxed);
      std::lock_guard hold(live->tasks_lock);
      live->tasks.erase(id);
      live->wake_first_waiter();
    }
  });
  {
    std::lock_guard hold(shared->tasks_lock);
    auto entry = shared->tasks.find(id);
    if (entry != shared->tasks.end()) {
      entry->second.abort = std::move(abort);
      return;
    }
  }
  // The guard stopped while the task was being started (or the task has ended already).
  abort();
}

// A connection turned away gets the 503 if it can go out at once; nothing waits on it.
void turn_away(tcp::socket& browser) {
  static const std::string busy = answer("503 Service Unavailable", "too many connections");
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

// Under tasks_lock: the oldest connection that is surely not the browser's, to make room for one
// that is. Any local program can connect here, and must not be able to shut the browser out by
// holding every slot. A connection is surely someone else's when its client has let go of its
// socket, or when the browser's processes did not hold that socket at a read made after it came.
// `unsure` tells whether some connection could not be told apart yet.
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

// Reads which sockets the browser's processes hold, from their own descriptors; the list of the
// processes is made again only when it is older than browser_list_life. One read at a time serves
// every connection that came before it began.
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

// Under tasks_lock: starts a read unless one runs; its number, or 0.
std::uint64_t start_read(Shared& shared) {
  if (shared.reading || !shared.browser_processes) return 0;
  shared.reading = true;
  shared.tasks_before_read = shared.next_task;
  return ++shared.reads_started;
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
    if (me == shared->waiters.end()) co_return turn_away(browser);  // the guard stopped meanwhile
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
    if (!waiting) co_return turn_away(browser);
    if (read_number) continue;
    co_await wake->async_wait(use_tuple);
  }
}

// Lets in a connection that finds a free slot at once. When every slot is taken, the kernel names
// the client's socket; a client that has already let go is turned away at once, any other waits for
// room on its executor, told apart from the browser by that socket.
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
  if (client_socket == 0u) return turn_away(browser);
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
  if (room_full) return turn_away(browser);
  asio::co_spawn(serial,
                 wait_for_room(shared, serial, std::move(browser), peer, guard_end, client_socket.value_or(0), waiter),
                 asio::detached);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Shared> shared, tcp::acceptor acceptor) {
  boost::system::error_code port_error;
  const tcp::endpoint guard_end = acceptor.local_endpoint(port_error);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    // The connection's socket, its timers, the site's socket and its task share one executor from
    // here to the end of the tunnel: a finished step resumes the connection where it completed
    // instead of queueing it for another thread. A single-threaded context needs no strand, whose
    // every step went through the context's queue once more.
    ConnectionExecutor serial =
        shared->contexts.empty() ? ConnectionExecutor(asio::make_strand(acceptor.get_executor())) : acceptor.get_executor();
    // The peer as accept gives it: asking the kernel again cost a system call per connection.
    tcp::endpoint peer;
    auto [error, accepted] = co_await acceptor.async_accept(serial, peer, use_tuple);
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      // Out of descriptors, say: a pause instead of spinning.
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    tcp::socket browser(std::move(accepted));
    close_on_exec(browser.native_handle());
    place_connection(*shared, browser, guard_end.protocol());
    ConnectionExecutor where = browser.get_executor();
    admit(shared, std::move(where), std::move(browser), peer, guard_end);
  }
}

}  // namespace

GuardConfig guard_config(GuardRefusalSink on_refusal) {
  GuardConfig config;
  config.on_refusal = std::move(on_refusal);
  config.resolver = system_name_resolver(config.resolve_timeout);
  config.clock = system_guard_clock();
  return config;
}

Guard::Guard(std::shared_ptr<Shared> shared, std::uint16_t port) : shared_(std::move(shared)), port_(port) {}

Guard::~Guard() { stop(); }

std::string Guard::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Guard::stop() {
  std::map<std::uint64_t, Shared::Task> tasks;
  AbortHandle accept;
  {
    std::lock_guard hold(shared_->tasks_lock);
    shared_->stopped = true;
    tasks.swap(shared_->tasks);
    std::swap(accept, shared_->accept_task);
    shared_->wake_waiters();
  }
  accept();
  for (auto& [id, task] : tasks) task.abort();
}

void Guard::recognise_browser(std::function<std::vector<pid_t>()> processes) {
  std::lock_guard hold(shared_->tasks_lock);
  shared_->browser_processes = std::move(processes);
}

asio::awaitable<std::optional<std::string>> Guard::check_target(std::string host, std::uint32_t port) {
  // The same judge as the proxy's own connections, so a test's site is reachable both ways.
  GuardCheck checked;
  if (shared_->target_check)
    checked = co_await shared_->target_check(std::move(host), port);
  else
    checked = co_await shared_->rules.check(std::move(host), port);
  if (checked) co_return std::nullopt;
  co_return checked.error();
}

void Guard::allow_target(std::string_view host, std::uint16_t port) { shared_->rules.allow(host, port); }
void Guard::open_guard() { shared_->rules.open(); }
bool Guard::lock_guard() { return shared_->rules.lock(); }
void Guard::set_handed(bool handed) { shared_->rules.set_handed(handed); }
void Guard::close_guard() { shared_->rules.close(); }
void Guard::refresh_own_networks() { shared_->rules.refresh_own_networks(); }
GuardRules& Guard::rules() { return shared_->rules; }

std::expected<GuardHandle, boost::system::error_code> guard_start(asio::any_io_executor executor, GuardConfig config) {
  auto shared = std::make_shared<Shared>(config);
  // The listener's accepts complete on the first connection thread, where most connections then
  // run (see place_connection); without those threads, on the guard's executor.
  const bool on_contexts = !shared->contexts.empty();
  asio::any_io_executor home = on_contexts ? shared->contexts.front().executor : executor;
  boost::system::error_code error;
  tcp::acceptor acceptor(home);
  tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(local.protocol(), error);
  if (!error) close_on_exec(acceptor.native_handle());
  if (!error) acceptor.bind(local, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (!error) acceptor.non_blocking(true, error);
  std::uint16_t port = error ? 0 : acceptor.local_endpoint(error).port();
  if (error) return std::unexpected(error);

  AbortHandle accept = on_contexts ? spawn_abortable_on(home, accept_loop(shared, std::move(acceptor)))
                                   : spawn_abortable(home, accept_loop(shared, std::move(acceptor)));
  {
    std::lock_guard hold(shared->tasks_lock);
    shared->accept_task = std::move(accept);
  }
  return std::make_shared<Guard>(shared, port);
}

}  // namespace vorn
