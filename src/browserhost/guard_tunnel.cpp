// The guard's tunnel: the look into a plain-text tunnel, and the bytes copied both ways until either
// side ends, the guard closes or nothing moves for the idle time.
#include "browserhost/answer_end.hpp"
#include "browserhost/guard_head.hpp"
#include "browserhost/guard_shared.hpp"
#include "core/sigpipe.hpp"
#include "net/socket_deadline.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::guard_detail {

namespace {

// Per direction, for the buffer or the pipe alike. The kernel counts pipe pages per user, so
// larger pipes held by many tunnels would shrink every other pipe of the person's programs.
constexpr std::size_t tunnel_buffer_bytes = 65536;
// How many empty pipes each thread keeps for the next tunnels: two tunnels' worth.
constexpr std::size_t pipes_kept_per_thread = 4;
// The largest answer head the browser itself reads.
constexpr std::size_t answer_head_limit = 256 * 1024;

}  // namespace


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

namespace {

using Activity = IdleTunnels::Entry;

// Noted before the write, so that whoever sees the bytes arrive also sees the activity.
void touch(GuardClock& clock, Activity& activity) {
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - activity.started).count();
  activity.last_ms.store(since < 0 ? 0 : static_cast<std::uint64_t>(since), std::memory_order_relaxed);
}

asio::awaitable<void> copy_bytes(GuardClock& clock, tcp::socket& from, tcp::socket& to, Activity& activity) {
  std::unique_ptr<char[]> buffer(new char[tunnel_buffer_bytes]);
  for (;;) {
    auto [read_error, got] = co_await from.async_read_some(asio::buffer(buffer.get(), tunnel_buffer_bytes), use_tuple);
    if (read_error || got == 0) co_return;
    touch(clock, activity);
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
asio::awaitable<void> splice_bytes(GuardClock& clock, tcp::socket& from, tcp::socket& to, Activity& activity) {
  TunnelPipe pipe;
  // Both sockets are non-blocking from the moment they were made (accept4, socket).
  if (!pipe.usable()) co_return co_await copy_bytes(clock, from, to, activity);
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
    touch(clock, activity);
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

// The way back of a forwarded plain request: its answer heads (interim ones, then the last) reach
// the browser without the guard's mark, so no site's answer passes for the guard's own; then the
// body, as far as the last head's framing says, and nothing after it. The guard asked the site to
// close after its answer; one that keeps the connection anyway gets nothing more once the answer
// has ended, and the browser never reads a second answer nobody judged or cleaned: the connection
// ends. A head cut short by the site's end is what the browser reads, so it is cleaned as well;
// one past the browser's own limit, or whose framing cannot be read, ends the connection. After a
// WebSocket's 101 the connection carries its frames, spliced as in a tunnel.
asio::awaitable<void> forward_answer(GuardClock& clock, tcp::socket& site, tcp::socket& browser, Activity& activity,
                                     ForwardedRequest request) {
  std::string bytes;
  std::optional<AnswerEnd> body;
  for (;;) {
    std::size_t before = bytes.size();
    const std::size_t room = body ? tunnel_buffer_bytes : 8192;
    auto [read_error, got] = co_await site.async_read_some(room_after(bytes, room), use_tuple);
    bytes.resize(before + got);
    const bool ended = read_error || got == 0;
    if (!ended) touch(clock, activity);
    std::string out;
    bool upgraded = false;
    bool unframed = false;
    while (!body && !upgraded && !unframed) {
      const auto end = answer_head_end(bytes);
      if (!end) break;
      const std::string_view head = std::string_view(bytes).substr(0, *end);
      const std::string cleaned = without_guard_mark(head);
      out.append(cleaned);
      if (!interim_answer(head, request.websocket)) {
        upgraded = request.websocket && answer_status(head) == 101;
        if (!upgraded) body = AnswerEnd::after_head(cleaned, request.head_method);
        unframed = !upgraded && !body;
      }
      bytes.erase(0, *end);
    }
    if (upgraded) {
      out.append(bytes);
    } else if (body) {
      const std::size_t taken = body->take(bytes);
      out.append(bytes, 0, taken);
      bytes.erase(0, taken);
    } else if (ended && !unframed) {
      out.append(without_guard_mark(bytes));
    }
    const bool answered = unframed || (body && body->ended());
    // Before the answer's last bytes go out: a request the browser sends once it has them must not
    // reach the site.
    if (answered) ::shutdown(site.native_handle(), SHUT_RDWR);
    if (!out.empty()) {
      auto [write_error, written] = co_await asio::async_write(browser, asio::buffer(out), use_tuple);
      if (write_error) co_return;
    }
    if (upgraded) co_return co_await splice_bytes(clock, site, browser, activity);
    if (answered || ended || bytes.size() > answer_head_limit) co_return;
  }
}

// The idle watch of one thread's tunnels (see IdleTunnels). It ends the tunnels idle for the whole
// limit and sleeps until the next could be; it ends once no tunnel is left, or with the guard.
asio::awaitable<void> watch_idle(std::shared_ptr<Shared> shared, IdleTunnels& tunnels) {
  GuardClock& clock = shared->rules.clock();
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(shared->idle_timeout);
  for (;;) {
    auto sleep = limit;
    {
      std::lock_guard hold(tunnels.lock);
      if (tunnels.entries.empty()) {
        tunnels.watching = false;
        co_return;
      }
      const GuardDuration now = clock.now();
      for (Activity* tunnel : tunnels.entries) {
        if (tunnel->ending) continue;
        auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - tunnel->started);
        auto idle = since - std::chrono::milliseconds(tunnel->last_ms.load(std::memory_order_relaxed));
        if (idle >= limit) {
          tunnel->ending = true;
          tunnel->end();
        } else {
          sleep = std::min(sleep, limit - std::max(idle, decltype(idle)::zero()));
        }
      }
    }
    co_await clock.sleep(sleep);
    if (co_await was_aborted()) {
      std::lock_guard hold(tunnels.lock);
      tunnels.watching = false;
      co_return;
    }
  }
}

// A tunnel's place among its thread's, for as long as it runs; the first tunnel of a thread whose
// watch has ended starts it again.
class IdlePlace {
 public:
  IdlePlace(const std::shared_ptr<Shared>& shared, const asio::any_io_executor& executor, Activity& activity)
      : activity_(&activity) {
    Shared::Context* context = shared->context_of(executor);
    tunnels_ = context ? &context->idle : &shared->idle_on_strands;
    {
      std::lock_guard hold(tunnels_->lock);
      tunnels_->entries.push_back(activity_);
      if (std::exchange(tunnels_->watching, true)) return;
    }
    // Started outside the lock, as it may run at once. Only one watch runs, and it cannot end while
    // this tunnel is listed, so its handle is stored before any later one. Where the tunnels run on
    // strands, the watch takes a strand of its own.
    AbortHandle watcher = context ? spawn_abortable_on(executor, watch_idle(shared, *tunnels_))
                                  : spawn_abortable(executor, watch_idle(shared, *tunnels_));
    std::lock_guard hold(tunnels_->lock);
    tunnels_->watcher = std::move(watcher);
  }
  ~IdlePlace() {
    std::lock_guard hold(tunnels_->lock);
    std::erase(tunnels_->entries, activity_);
  }
  IdlePlace(const IdlePlace&) = delete;
  IdlePlace& operator=(const IdlePlace&) = delete;

 private:
  Activity* activity_;
  IdleTunnels* tunnels_;
};

}  // namespace

asio::awaitable<void> run_tunnel(const std::shared_ptr<Shared>& shared, tcp::socket& browser, tcp::socket& site,
                                 std::optional<ForwardedRequest> forwarded) {
  GuardClock& clock = shared->rules.clock();
  auto executor = co_await asio::this_coro::executor;
  // The sockets are only touched on the connection's executor, and only while the tunnel runs.
  auto running = std::make_shared<bool>(true);
  auto shut_down = [&browser, &site] {
    ::shutdown(browser.native_handle(), SHUT_RDWR);
    ::shutdown(site.native_handle(), SHUT_RDWR);
  };
  auto end_from_elsewhere = [executor, weak = std::weak_ptr(running), shut_down] {
    asio::post(executor, [weak, shut_down] {
      if (weak.lock()) shut_down();
    });
  };
  ModeWatch watch = shared->rules.watch_mode([end_from_elsewhere](GuardMode mode) {
    if (mode == GuardMode::closed) end_from_elsewhere();
  });
  if (shared->rules.mode() == GuardMode::closed) shut_down();
  Activity activity;
  activity.started = clock.now();
  activity.end = end_from_elsewhere;
  IdlePlace idle(shared, executor, activity);

  bool back_running = true;
  asio::steady_timer back_ended(executor, asio::steady_timer::time_point::max());
  auto end_both_ways = [&] {
    boost::system::error_code ignored;
    browser.cancel(ignored);
    site.cancel(ignored);
    back_ended.cancel();
  };
  auto way_back = forwarded ? forward_answer(clock, site, browser, activity, *forwarded)
                            : splice_bytes(clock, site, browser, activity);
  asio::co_spawn(executor, std::move(way_back), [&](std::exception_ptr) {
    back_running = false;
    end_both_ways();
  });
  co_await splice_bytes(clock, browser, site, activity);
  end_both_ways();
  // The way back holds this frame's sockets and activity: the tunnel waits for it even when its own
  // task is stopped, which has cancelled what it waits on.
  co_await asio::this_coro::throw_if_cancelled(false);
  while (back_running) co_await back_ended.async_wait(use_tuple);
}

}  // namespace vorn::guard_detail
