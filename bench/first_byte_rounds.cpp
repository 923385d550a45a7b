// The guard's or the floor's cost per connection, apart from its client's: one program serves a
// proxy until its input closes, another makes rounds of CONNECT and first byte through it, so that
// `strace -f -c` or `perf stat` on the serving program counts the proxy's work alone.
//
//   first_byte_rounds serve guard|floor     prints the proxy's port, serves until stdin closes
//   first_byte_rounds client PORT ROUNDS    tunnels to a one-byte echo site of its own, ROUNDS times
#include "guard_under_test.hpp"
#include "loopback.hpp"
#include "minimal_proxy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace {

int usage() {
  std::fputs("usage: first_byte_rounds serve guard|floor | client PORT ROUNDS\n", stderr);
  return 2;
}

void wait_for_end_of_input() {
  char ignored[64];
  while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string_view mode = argv[1], what = argv[2];
  if (mode == "serve" && what == "guard") {
    vorn::Runtime runtime{std::clamp(std::thread::hardware_concurrency(), 1u, 8u), 8};
    vorn::GuardHandle guard = bench::start_open_guard(runtime);
    std::printf("%u\n", guard->port());
    std::fflush(stdout);
    wait_for_end_of_input();
    guard.reset();
    runtime.stop();
    return 0;
  }
  if (mode == "serve" && what == "floor") {
    bench::AcceptingThreads floor{bench::serve_floor, 8};
    std::printf("%u\n", floor.port());
    std::fflush(stdout);
    wait_for_end_of_input();
    return 0;
  }
  if (mode == "client" && argc == 4) {
    auto proxy = static_cast<std::uint16_t>(std::atoi(argv[2]));
    long rounds = std::atol(argv[3]);
    bench::FirstByteSite site;
    for (long i = 0; i < rounds; ++i) {
      int fd = bench::open_tunnel(proxy, site.port(), "\x16");
      char back;
      if (!bench::receive_exactly(fd, &back, 1)) {
        std::fprintf(stderr, "no first byte in round %ld\n", i + 1);
        return 1;
      }
      ::close(fd);
    }
    return 0;
  }
  return usage();
}
