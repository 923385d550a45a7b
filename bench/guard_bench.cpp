// The guard proxy against a direct loopback connection: bytes per second through a CONNECT
// tunnel, on one connection and on 64 at once, and the time from connecting to the first byte back.
#include "browserhost/guard.hpp"
#include "ground/runtime.hpp"
#include "loopback.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;

constexpr std::size_t block_bytes = 4 << 20;
const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";

using bench::connect_loopback;
using bench::listen_loopback;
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

// A site on 127.0.0.1 that answers one byte for every block it has taken in.
class SinkSite {
 public:
  SinkSite() {
    fd_ = listen_loopback(port_);
    accepter_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::thread(serve, fd).detach();
      }
    });
  }
  ~SinkSite() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepter_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  static void serve(int fd) {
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

  int fd_;
  std::uint16_t port_;
  std::thread accepter_;
};

struct Setup {
  SinkSite site;
  FirstByteSite first_byte_site;
  vorn::Runtime runtime{2, 1};
  vorn::GuardHandle guard;

  Setup() {
    vorn::GuardConfig config = vorn::guard_config({}, runtime.blocking());
    config.initial_mode = vorn::GuardMode::open;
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

  // A connection to a site, directly or through a tunnel of the guard.
  int open(bool tunnel, std::uint16_t port, std::string_view first_bytes = "") {
    if (!tunnel) {
      int fd = connect_loopback(port);
      send_all(fd, first_bytes.data(), first_bytes.size());
      return fd;
    }
    int fd = connect_loopback(guard->port());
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

void BM_LoopbackThroughput(benchmark::State& state) {
  bool tunnel = state.range(0) != 0;
  int fd = setup().open(tunnel, setup().site.port());
  std::vector<char> block(block_bytes, 'x');
  char ack;
  for (auto _ : state) {
    send_all(fd, block.data(), block.size());
    if (!receive_exactly(fd, &ack, 1)) state.SkipWithError("the site went away");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block_bytes));
  state.SetLabel(tunnel ? "through the guard" : "direct");
  ::close(fd);
}
// Each thread streams over a connection of its own.
BENCHMARK(BM_LoopbackThroughput)->Arg(0)->Arg(1)->Threads(1)->Threads(64)->UseRealTime()->MeasureProcessCPUTime();

// Connecting, one byte out and the first byte back; through the guard this includes its head
// reading, the target check, its own connection to the site and the 200 answer.
void BM_TimeToFirstByte(benchmark::State& state) {
  bool tunnel = state.range(0) != 0;
  char back;
  for (auto _ : state) {
    // A first byte that is no capital letter, as TLS sends, so the tunnel is not inspected.
    int fd = setup().open(tunnel, setup().first_byte_site.port(), "\x16");
    if (!receive_exactly(fd, &back, 1)) state.SkipWithError("no first byte");
    ::close(fd);
  }
  state.SetLabel(tunnel ? "through the guard" : "direct");
}
BENCHMARK(BM_TimeToFirstByte)->Arg(0)->Arg(1)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
