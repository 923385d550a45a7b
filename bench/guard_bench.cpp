// The guard proxy against a direct loopback connection and against the floor of any proxy (a
// minimal CONNECT proxy without rules, its threads already waiting): bytes per second through a tunnel, on one connection and
// on 64 at once, and the time from connecting to the first byte back. The guard runs on as many
// runtime threads as the application gives it.
#include "browserhost/guard.hpp"
#include "ground/runtime.hpp"
#include "loopback.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;

constexpr std::size_t block_bytes = 4 << 20;
const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";

using bench::connect_loopback;
using bench::listen_loopback;
using bench::no_delay;
using bench::receive_exactly;
using bench::send_all;

// A site on 127.0.0.1 that serves one connection at a time on a single thread, so that no thread
// start weighs on the time measured: it echoes one byte and closes.
class FirstByteSite {
 public:
  FirstByteSite() {
    fd_ = listen_loopback(port_);
    server_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char byte;
        if (receive_exactly(fd, &byte, 1)) send_all(fd, &byte, 1);
        ::close(fd);
      }
    });
  }
  ~FirstByteSite() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    server_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
  std::thread server_;
};

// A listener on 127.0.0.1 that hands each connection to `serve` on a thread of its own.
class ThreadPerConnection {
 public:
  explicit ThreadPerConnection(void (*serve)(int)) {
    fd_ = listen_loopback(port_);
    accepter_ = std::thread([this, serve] {
      for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::thread(serve, fd).detach();
      }
    });
  }
  ~ThreadPerConnection() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepter_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
  std::thread accepter_;
};

// A site that answers one byte for every block it has taken in.
void serve_sink(int fd) {
  std::vector<char> buffer(65536);
  std::size_t taken = 0;
  for (;;) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    taken += static_cast<std::size_t>(got);
    while (taken >= block_bytes) {
      taken -= block_bytes;
      send_all(fd, "k", 1);
    }
  }
  ::close(fd);
}

// The floor's tunnel: both directions on the connection's own thread, each through a pipe of its
// own with splice, waiting in poll for whichever side has bytes. Ends when either side ends.
void splice_both_ways(int client, int site) {
  struct Way {
    int from, to;
    int pipe[2];
    std::size_t in_pipe = 0;
  } ways[2] = {{client, site, {-1, -1}}, {site, client, {-1, -1}}};
  for (Way& way : ways) {
    if (::pipe2(way.pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ::fcntl(way.pipe[1], F_SETPIPE_SZ, 65536);
  }
  ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
  ::fcntl(site, F_SETFL, ::fcntl(site, F_GETFL) | O_NONBLOCK);
  constexpr unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
  for (bool open = true; open;) {
    pollfd ready[2] = {{client, 0, 0}, {site, 0, 0}};
    for (Way& way : ways) {
      (way.from == client ? ready[0] : ready[1]).events |= way.in_pipe == 0 ? POLLIN : 0;
      (way.to == client ? ready[0] : ready[1]).events |= way.in_pipe > 0 ? POLLOUT : 0;
    }
    if (::poll(ready, 2, -1) < 0) break;
    for (Way& way : ways) {
      if (way.in_pipe == 0) {
        ssize_t in = ::splice(way.from, nullptr, way.pipe[1], nullptr, 65536, flags);
        if (in == 0 || (in < 0 && errno != EAGAIN)) open = false;
        if (in > 0) way.in_pipe = static_cast<std::size_t>(in);
      }
      if (way.in_pipe > 0) {
        ssize_t out = ::splice(way.pipe[0], nullptr, way.to, nullptr, way.in_pipe, flags);
        if (out < 0 && errno != EAGAIN) open = false;
        if (out > 0) way.in_pipe -= static_cast<std::size_t>(out);
      }
    }
  }
  for (Way& way : ways) {
    ::close(way.pipe[0]);
    ::close(way.pipe[1]);
  }
}

// The floor of any proxy: a minimal CONNECT proxy without rules. Its threads already wait in
// accept; the one that takes a connection reads the head as it arrives (one recv, unless the head
// comes in pieces), connects to the port it names on 127.0.0.1, answers 200, passes on what came
// after the head and splices both ways.
void serve_floor(int client) {
  no_delay(client);
  char head[4096];
  std::size_t got = 0;
  std::string_view text;
  std::size_t end = std::string_view::npos;
  while (end == std::string_view::npos && got < sizeof head) {
    ssize_t n = ::recv(client, head + got, sizeof head - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    text = std::string_view(head, got);
    end = text.find("\r\n\r\n");
  }
  auto colon = text.find(':');
  int site = end == std::string_view::npos || colon == std::string_view::npos
                 ? -1
                 : connect_loopback(static_cast<std::uint16_t>(std::atoi(head + colon + 1)));
  if (site >= 0) {
    send_all(client, established.data(), established.size());
    send_all(site, head + end + 4, got - end - 4);
    splice_both_ways(client, site);
    ::close(site);
  }
  ::close(client);
}

// A listener on 127.0.0.1 whose threads all wait in accept from the start; each serves the
// connection it took and goes back to accept. Enough of them for every connection of the
// benchmarks at once.
class AcceptingThreads {
 public:
  AcceptingThreads(void (*serve)(int), unsigned count) {
    fd_ = listen_loopback(port_);
    for (unsigned i = 0; i < count; ++i)
      threads_.emplace_back([this, serve] {
        for (;;) {
          int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd < 0) return;
          serve(fd);
        }
      });
  }
  ~AcceptingThreads() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    for (auto& thread : threads_) thread.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
  std::vector<std::thread> threads_;
};

struct Setup {
  ThreadPerConnection site{serve_sink};
  FirstByteSite first_byte_site;
  AcceptingThreads floor{serve_floor, 72};
  // The application's own runtime: a worker per core up to 8.
  vorn::Runtime runtime{std::clamp(std::thread::hardware_concurrency(), 1u, 8u), 8};
  vorn::GuardHandle guard;

  Setup() {
    vorn::GuardConfig config = vorn::guard_config({});
    config.initial_mode = vorn::GuardMode::open;
    config.connection_executor = [this] { return runtime.connection_executor(); };
    // The rules refuse this computer's own addresses; here every name leads to the local site.
    config.target_check = [](std::string, std::uint32_t) -> asio::awaitable<vorn::GuardCheck> {
      co_return std::vector{asio::ip::make_address("127.0.0.1")};
    };
    guard = *vorn::guard_start(runtime.executor(), std::move(config));
  }
  ~Setup() {
    guard.reset();
    runtime.stop();
  }

  // A connection to a site: directly (0), through a tunnel of the guard (1) or of the floor (2).
  int open(std::int64_t way, std::uint16_t port, std::string_view first_bytes = "") {
    if (way == 0) {
      int fd = connect_loopback(port);
      send_all(fd, first_bytes.data(), first_bytes.size());
      return fd;
    }
    int fd = connect_loopback(way == 1 ? guard->port() : floor.port());
    std::string head = "CONNECT site.example:" + std::to_string(port) + " HTTP/1.1\r\n\r\n";
    head.append(first_bytes);
    send_all(fd, head.data(), head.size());
    std::string answer(established.size(), '\0');
    receive_exactly(fd, answer.data(), answer.size());
    return fd;
  }
};

Setup& setup() {
  static Setup shared;
  return shared;
}

const char* way_label(std::int64_t way) {
  return way == 0 ? "direct" : way == 1 ? "through the guard" : "through the minimal proxy";
}

void BM_LoopbackThroughput(benchmark::State& state) {
  int fd = setup().open(state.range(0), setup().site.port());
  std::vector<char> block(block_bytes, 'x');
  char ack;
  for (auto _ : state) {
    send_all(fd, block.data(), block.size());
    if (!receive_exactly(fd, &ack, 1)) state.SkipWithError("the site went away");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block_bytes));
  state.SetLabel(way_label(state.range(0)));
  ::close(fd);
}
// Each thread streams over a connection of its own.
BENCHMARK(BM_LoopbackThroughput)->Arg(0)->Arg(1)->Arg(2)->Threads(1)->Threads(64)->UseRealTime()->MeasureProcessCPUTime();

// Connecting, one byte out and the first byte back; through the guard this includes its head
// reading, the target check, its own connection to the site and the 200 answer.
void BM_TimeToFirstByte(benchmark::State& state) {
  char back;
  for (auto _ : state) {
    // A first byte that is no capital letter, as TLS sends, so the tunnel is not inspected.
    int fd = setup().open(state.range(0), setup().first_byte_site.port(), "\x16");
    if (!receive_exactly(fd, &back, 1)) state.SkipWithError("no first byte");
    ::close(fd);
  }
  state.SetLabel(way_label(state.range(0)));
}
BENCHMARK(BM_TimeToFirstByte)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
