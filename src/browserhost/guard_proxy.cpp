// The guard proxy's sockets: the accept loop and one task per connection, from its head to its
// tunnel.
#include "browserhost/guard.hpp"

#include "browserhost/guard_head.hpp"
#include "browserhost/guard_shared.hpp"
#include "core/abortable_task.hpp"
#include "core/encoding.hpp"
#include "net/site_rules.hpp"
#include "net/socket_deadline.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {

namespace guard_detail {

std::string answer(std::string_view status, std::string_view body, std::string_view mark) {
  std::string text = "HTTP/1.1 ";
  text.append(status).append("\r\nContent-Type: text/plain\r\n");
  // The mark, then the sentence again: the browser tells the engine a page's headers, not its text.
  text.append(answer_mark_header).append(": ").append(mark).append(" ").append(body);
  text.append("\r\nConnection: close\r\n\r\n").append(body);
  return text;
}

void close_on_exec(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

asio::mutable_buffer room_after(std::string& bytes, std::size_t room) {
  std::size_t before = bytes.size();
  bytes.resize_and_overwrite(before + room, [](char*, std::size_t size) { return size; });
  return asio::buffer(bytes.data() + before, room);
}

namespace {

constexpr std::string_view established = "HTTP/1.1 200 Connection Established\r\n\r\n";

void no_delay(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

enum class HeadRead { complete, too_large, ended };


// Reads until the first blank line, within the head deadline. `bytes` ends up holding the head
// and whatever came after it in the same reads.
asio::awaitable<std::pair<HeadRead, std::size_t>> read_head(Shared& shared, tcp::socket& browser, std::string& bytes) {
  // What has come already is taken without waiting: the head usually comes right behind the
  // connection, and then the deadline, which costs a system call, is never set. The socket is
  // non-blocking from its accept, so it is read directly and only waited on when empty.
  std::optional<SocketDeadline> deadline;
  for (;;) {
    // Read straight into the buffer: a chunk on the coroutine's frame made every connection's frame
    // too large for the runtime's recycled blocks.
    std::size_t before = bytes.size();
    ssize_t taken = ::recv(browser.native_handle(), room_after(bytes, 8192).data(), 8192, MSG_DONTWAIT);
    bytes.resize(before + (taken > 0 ? static_cast<std::size_t>(taken) : 0));
    if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!deadline) deadline.emplace(browser, shared.head_timeout);
      auto [error] = co_await browser.async_wait(tcp::socket::wait_read, use_tuple);
      if (error || deadline->passed()) co_return std::pair{HeadRead::ended, 0};
      continue;
    }
    if (taken <= 0) co_return std::pair{HeadRead::ended, 0};
    std::size_t end = bytes.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
    if (end != std::string::npos) {
      std::size_t head_size = end + 4;
      co_return std::pair{head_size <= shared.max_head_bytes ? HeadRead::complete : HeadRead::too_large, head_size};
    }
    if (bytes.size() > shared.max_head_bytes) co_return std::pair{HeadRead::too_large, 0};
  }
}

// One attempt at `to` within `limit`. The socket is made non-blocking and close-on-exec at once,
// and a connection that is complete by the time connect returns (a site on this computer) is taken
// without a timer or a trip through the reactor.
asio::awaitable<bool> connect_once(tcp::socket& site, const tcp::endpoint& to, std::chrono::steady_clock::duration limit) {
  int fd = ::socket(to.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) co_return false;
  boost::system::error_code error;
  site.assign(to.protocol(), fd, error);
  if (error) {
    ::close(fd);
    co_return false;
  }
  if (::connect(fd, to.data(), static_cast<socklen_t>(to.size())) != 0) {
    if (errno != EINPROGRESS) co_return false;
    // An attempt that has already ended says how in the same poll (an error pending is exactly what
    // SO_ERROR would read), so only a waited attempt asks for its error.
    pollfd done{fd, POLLOUT, 0};
    if (::poll(&done, 1, 0) == 1) co_return (done.revents & POLLERR) == 0;
    SocketDeadline attempt(site, limit);
    auto [wait_error] = co_await site.async_wait(tcp::socket::wait_write, use_tuple);
    if (wait_error) co_return false;
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) co_return false;
  }
  co_return true;
}

// Tries the addresses in turn, sharing what is left of the time evenly among those not tried yet.
asio::awaitable<bool> connect_site(Shared& shared, tcp::socket& site, const std::vector<asio::ip::address>& addresses,
                                   std::uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + shared.connect_timeout;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= decltype(left)::zero()) break;
    if (co_await connect_once(site, tcp::endpoint(addresses[i], port), left / static_cast<long>(addresses.size() - i)))
      co_return true;
    boost::system::error_code ignored;
    site.close(ignored);
  }
  co_return false;
}

// Sends all of `bytes`, at once as far as the socket takes them (the guard's own answers always
// fit), waiting for room only for the rest.
asio::awaitable<bool> send_all(tcp::socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) co_return false;
    auto [error] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
    if (error) co_return false;
  }
  co_return true;
}

// Writes a refusal and ends the browser's sending side; a failed write ends the connection as well.
asio::awaitable<void> refuse(const Shared& shared, tcp::socket& browser, std::string_view status,
                             std::string_view body) {
  const std::string text = answer(status, body, shared.answer_mark);
  co_await send_all(browser, text);
  boost::system::error_code ignored;
  browser.shutdown(tcp::socket::shutdown_send, ignored);
}

// Under no lock: stops the connection's task, or has it stopped as soon as it can be.
void end_connection(Shared& shared, std::uint64_t id) {
  AbortHandle abort;
  {
    std::lock_guard hold(shared.tasks_lock);
    auto task = shared.tasks.find(id);
    if (task == shared.tasks.end()) return;
    task->second.browser_left = true;
    abort = task->second.abort;
  }
  abort();
}

// While the target is judged and connected to (a name's lookup or a silent site may take 15 s
// each), the browser's end is watched: a browser that lets go of the connection (a navigation cut
// short, a request given up) wants no answer any more, so the connection ends at once, its slot
// comes back and its lookup ends, which then stops counting against the names of its site and of
// everyone. Bytes that come meanwhile (a request's body) end the watch: the connection is wanted.
// Once the watch has ended, a wake that was on its way means nothing and touches no socket.
class LeavingWatch {
 public:
  // The watch starts once the connection first waits: a target judged and connected to at once (a
  // site already judged, on this computer) never starts it, since its wait cost two system calls
  // (the socket made non-blocking for the reactor, and the reactor told) before the connect.
  LeavingWatch(const std::shared_ptr<Shared>& shared, tcp::socket& browser, std::uint64_t id)
      : state_(std::make_shared<State>(shared, browser, id)) {
    asio::post(browser.get_executor(), [state = state_] {
      if (state->over) return;
      state->armed = true;
      arm(std::move(state));
    });
  }
  LeavingWatch(const LeavingWatch&) = delete;
  LeavingWatch& operator=(const LeavingWatch&) = delete;
  ~LeavingWatch() { end(); }
  void end() {
    if (std::exchange(state_->over, true) || !state_->armed) return;
    boost::system::error_code ignored;
    state_->browser.cancel(ignored);
  }

 private:
  struct State {
    State(const std::shared_ptr<Shared>& shared, tcp::socket& browser, std::uint64_t id)
        : shared(shared), browser(browser), id(id) {}
    std::weak_ptr<Shared> shared;
    tcp::socket& browser;
    std::uint64_t id;
    // Only touched on the connection's executor, as the wake's handler is.
    bool over = false;
    bool armed = false;
  };
  static void arm(std::shared_ptr<State> state) {
    tcp::socket& browser = state->browser;
    browser.async_wait(tcp::socket::wait_read, [state = std::move(state)](boost::system::error_code error) {
      if (error || state->over) return;
      char byte;
      ssize_t peeked = ::recv(state->browser.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (peeked > 0) return;
      if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return arm(state);
      if (auto shared = state->shared.lock()) end_connection(*shared, state->id);
    });
  }
  std::shared_ptr<State> state_;
};

void end_both(tcp::socket& browser, tcp::socket& site) {
  boost::system::error_code ignored;
  browser.shutdown(tcp::socket::shutdown_send, ignored);
  site.shutdown(tcp::socket::shutdown_send, ignored);
  browser.close(ignored);
  site.close(ignored);
}

asio::awaitable<void> serve_connection(std::shared_ptr<Shared> shared, tcp::socket browser, std::uint64_t id) {
  no_delay(browser);
  std::string bytes;
  auto [read, head_size] = co_await read_head(*shared, browser, bytes);
  if (read == HeadRead::ended) co_return;
  if (read == HeadRead::too_large)
    co_return co_await refuse(*shared, browser, "431 Request Header Fields Too Large", "request headers too large");
  std::string kept = bytes.substr(head_size);
  ProxyRequest request = parse_proxy_head(std::string_view(bytes).substr(0, head_size));
  bytes.clear();

  std::string host;
  std::uint32_t port = 0;
  bool tunnel = false;
  std::string forward_head;
  bool websocket = false;
  if (std::holds_alternative<ProxyMalformed>(request))
    co_return co_await refuse(*shared, browser, "400 Bad Request", "not a proxy request");
  if (auto* not_http = std::get_if<ProxyNotHttp>(&request)) {
    shared->report(not_http->target, refusal::not_web);
    co_return co_await refuse(*shared, browser, "403 Forbidden", refusal::not_web);
  }
  if (auto* other = std::get_if<ProxyOtherSite>(&request)) {
    shared->report(other->target, refusal::other_site);
    co_return co_await refuse(*shared, browser, "403 Forbidden", refusal::other_site);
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
    websocket = forward.websocket;
    if (forward.websocket && !shared->rules.handed()) {
      shared->report(host + ":" + std::to_string(port), refusal::websocket);
      co_return co_await refuse(*shared, browser, "403 Forbidden", refusal::websocket);
    }
  }

  std::string target = host + ":" + std::to_string(port);
  // (g++ 12 miscompiles co_await inside a conditional expression, hence the plain branches.)
  GuardCheck checked;
  LeavingWatch watch(shared, browser, id);
  if (shared->target_check)
    checked = co_await shared->target_check(host, port);
  else
    checked = co_await shared->rules.check(host, port);
  if (!checked) {
    watch.end();
    shared->report(target, checked.error());
    co_return co_await refuse(*shared, browser, "403 Forbidden", checked.error());
  }
  tcp::socket site(browser.get_executor());
  const bool connected = co_await connect_site(*shared, site, *checked, static_cast<std::uint16_t>(port));
  watch.end();
  if (!connected) {
    shared->report(target, refusal::no_connection);
    co_return co_await refuse(*shared, browser, "403 Forbidden", refusal::no_connection);
  }
  no_delay(site);

  const bool written = co_await send_all(tunnel ? browser : site, tunnel ? established : std::string_view(forward_head));
  if (!written) co_return end_both(browser, site);
  if (tunnel && !shared->rules.handed() && co_await inspect_tunnel(*shared, browser, kept) == Inspection::refused) {
    shared->report(target, refusal::websocket);
    co_return end_both(browser, site);
  }
  if (!kept.empty()) {
    if (!co_await send_all(site, kept)) co_return end_both(browser, site);
    kept.clear();
  }
  // Inside a tunnel (https) the guard sees only the site's ciphertext and cannot take a mark out:
  // there only the secret the mark must bear tells the guard's answers from a site's.
  std::optional<ForwardedRequest> forwarded;
  if (!tunnel) forwarded = ForwardedRequest{.websocket = websocket, .head_method = forward_head.starts_with("HEAD ")};
  co_await run_tunnel(shared, browser, site, forwarded);
  end_both(browser, site);
}

// Where an accepted connection runs. On the connection threads, the listener's own (the first)
// keeps it unless it runs more than one connection more than the thread that runs the fewest, which
// then takes it: handing a connection to another thread cost a thread wake before its first step,
// and the one spare place lets a connection that is ending be replaced without a hand-off, while
// many tunnels at once still spread over every thread. Without those threads, a strand of the
// listener's executor.
ConnectionExecutor place_connection(Shared& shared, const asio::any_io_executor& listener) {
  if (shared.contexts.empty()) return asio::make_strand(listener);
  const Shared::Context& home = shared.contexts.front();
  const Shared::Context* fewest = &home;
  for (const auto& context : shared.contexts)
    if (context.connections.load(std::memory_order_relaxed) < fewest->connections.load(std::memory_order_relaxed))
      fewest = &context;
  if (home.connections.load(std::memory_order_relaxed) <= fewest->connections.load(std::memory_order_relaxed) + 1)
    return home.executor;
  return fewest->executor;
}

}  // namespace

void run_connection(const std::shared_ptr<Shared>& shared, ConnectionExecutor serial, tcp::socket browser,
                    std::uint64_t id) {
  std::weak_ptr<Shared> weak = shared;
  Shared::Context* context = shared->context_of(serial);
  if (context) context->connections.fetch_add(1, std::memory_order_relaxed);
  AbortHandle abort = spawn_abortable_on(serial, serve_connection(shared, std::move(browser), id), [weak, id, context] {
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
      entry->second.abort = abort;
      if (!entry->second.browser_left) return;
    }
  }
  // The guard stopped while the task was being started (or the task has ended already), or its
  // browser let go meanwhile.
  abort();
}

namespace {

asio::awaitable<void> accept_loop(std::shared_ptr<Shared> shared, tcp::acceptor acceptor) {
  boost::system::error_code port_error;
  const tcp::endpoint guard_end = acceptor.local_endpoint(port_error);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    // accept4 makes the connection non-blocking and close-on-exec as it is taken (asio's accept left
    // that to two more system calls), and the connection's thread is chosen before its socket is
    // registered there, instead of registering it twice. The listener is only waited on when
    // nothing is queued. The peer comes as accept gives it: asking the kernel again cost a system
    // call per connection.
    tcp::endpoint peer;
    socklen_t peer_size = static_cast<socklen_t>(peer.capacity());
    int fd = ::accept4(acceptor.native_handle(), peer.data(), &peer_size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto [error] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
      if (error == asio::error::operation_aborted) co_return;
      if (!error) continue;
    } else if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) {
      continue;  // a client that left before it was taken
    } else if (fd >= 0) {
      const int family = peer.data()->sa_family;
      if (family == AF_INET || family == AF_INET6) {
        peer.resize(peer_size);
        // The connection's socket, its timers, the site's socket and its task share one executor
        // from here to the end of the tunnel: a finished step resumes the connection where it
        // completed instead of queueing it for another thread. A single-threaded context needs no
        // strand, whose every step went through the context's queue once more.
        ConnectionExecutor serial = place_connection(*shared, acceptor.get_executor());
        tcp::socket browser(serial);
        boost::system::error_code error;
        browser.assign(guard_end.protocol(), fd, error);
        if (!error) {
          admit(shared, std::move(serial), std::move(browser), peer, guard_end);
          continue;
        }
      }
      ::close(fd);
    }
    // Out of descriptors, say: a pause instead of spinning.
    pause.expires_after(std::chrono::milliseconds(50));
    co_await pause.async_wait(use_tuple);
  }
}

}  // namespace

}  // namespace guard_detail

namespace asio = boost::asio;
using asio::ip::tcp;
using guard_detail::Shared;
using guard_detail::accept_loop;
using guard_detail::close_on_exec;

GuardConfig guard_config(GuardRefusalSink on_refusal) {
  GuardConfig config;
  config.on_refusal = std::move(on_refusal);
  config.resolver = system_name_resolver(config.resolve_timeout);
  config.clock = system_guard_clock();
  // Only the browser's own reading of a navigation's answer sees the mark, and no site can.
  if (auto bytes = random_bytes(16)) config.answer_mark = hex_lower(*bytes);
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
  auto stop_watch = [](guard_detail::IdleTunnels& tunnels) {
    AbortHandle watcher;
    {
      std::lock_guard hold(tunnels.lock);
      watcher = tunnels.watcher;
    }
    watcher();
  };
  for (auto& context : shared_->contexts) stop_watch(context.idle);
  stop_watch(shared_->idle_on_strands);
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

const std::string& Guard::answer_mark() const { return shared_->answer_mark; }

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
