// The guard proxy against a direct loopback connection and against the floor of any proxy (a
// minimal CONNECT proxy without rules, its threads already waiting): bytes per second through a tunnel, on one connection and
// on 64 at once, and the time from connecting to the first byte back. The guard runs on as many
// runtime threads as the application gives it.
#include "browserhost/guard.hpp"
#include "ground/runtime.hpp"
#include "guard_under_test.hpp"
#include "loopback.hpp"
#include "minimal_proxy.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t block_bytes = 4 << 20;

using bench::connect_loopback;
using bench::listen_loopback;
using bench::no_delay;
using bench::receive_exactly;
using bench::send_all;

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

struct Setup {
  ThreadPerConnection site{serve_sink};
  bench::FirstByteSite first_byte_site;
  bench::AcceptingThreads floor{bench::serve_floor, 72};
  // The application's own runtime: a worker per core up to 8.
  vorn::Runtime runtime{std::clamp(std::thread::hardware_concurrency(), 1u, 8u), 8};
  vorn::GuardHandle guard = bench::start_open_guard(runtime);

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
    return bench::open_tunnel(way == 1 ? guard->port() : floor.port(), port, first_bytes);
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
