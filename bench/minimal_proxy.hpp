#pragma once
// The floor of any CONNECT proxy, for the guard's benchmarks: no rules, threads already waiting in
// accept, the head read as it arrives, and both ways spliced through pipes on the connection's own
// thread.
#include "loopback.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

inline const std::string connect_established = "HTTP/1.1 200 Connection Established\r\n\r\n";

// The floor's tunnel: both directions on the connection's own thread, each through a pipe of its
// own with splice, waiting in poll for whichever side has bytes. Ends when either side ends.
inline void splice_both_ways(int client, int site) {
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
inline void serve_floor(int client) {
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
    send_all(client, connect_established.data(), connect_established.size());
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

// A tunnel through the CONNECT proxy at `proxy_port` to the port `site_port` of 127.0.0.1, with
// `first_bytes` sent along with the head; the socket once the proxy's answer has come.
inline int open_tunnel(std::uint16_t proxy_port, std::uint16_t site_port, std::string_view first_bytes) {
  int fd = connect_loopback(proxy_port);
  std::string head = "CONNECT site.example:" + std::to_string(site_port) + " HTTP/1.1\r\n\r\n";
  head.append(first_bytes);
  send_all(fd, head.data(), head.size());
  std::string answer(connect_established.size(), '\0');
  receive_exactly(fd, answer.data(), answer.size());
  return fd;
}

}  // namespace bench
