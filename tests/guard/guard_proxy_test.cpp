#include "browserhost/guard.hpp"

#include "ground/runtime.hpp"
#include "guard/guard_doubles.hpp"
#include "support/name_server.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace vorn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";

// The mark the fixture's guard puts on its own answers.
const std::string test_mark = "5e55104d0000000000000000000000aa";

std::string refusal_answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nVorn-Guard: " + test_mark + " " + body +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A plain blocking socket on 127.0.0.1, with a receive limit so that a fault fails the test
// instead of hanging it.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {
    timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  static Peer connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ADD_FAILURE() << "connect failed";
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Peer(fd);
  }
  Peer(Peer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  std::string receive(std::size_t count) {
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      ssize_t n = ::recv(fd_, out.data() + got, count - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }
  // Everything until the other side closes.
  std::string receive_all() {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0) out.append(chunk, static_cast<std::size_t>(n));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ADD_FAILURE() << "the connection was not closed";
    return out;
  }
  // Whatever is there, at least one byte; empty at the end.
  std::string receive_some() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
  }
  // Up to the first blank line, inclusive.
  std::string receive_head() {
    std::string out;
    char c;
    while (!out.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) out += c;
    return out;
  }
  void close_sending() { ::shutdown(fd_, SHUT_WR); }
  int fd() const { return fd_; }
  // Closes with a reset, dropping whatever it has not read.
  void reset() {
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(std::exchange(fd_, -1));
  }
  bool readable_within(std::chrono::milliseconds limit) {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_;
};

// A site on 127.0.0.1: each connection is handed to `serve` on a thread of its own.
class LocalSite {
 public:
  explicit LocalSite(std::function<void(Peer&)> serve, const char* address = "127.0.0.1", std::uint16_t port = 0)
      : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) ADD_FAILURE() << "bind failed";
    ::listen(fd_, 16);
    socklen_t size = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    accepter_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        servers_.emplace_back([this, fd] {
          Peer peer(fd);
          serve_(peer);
        });
      }
    });
  }
  ~LocalSite() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepter_.join();
    for (auto& server : servers_) server.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::function<void(Peer&)> serve_;
  int fd_;
  std::uint16_t port_;
  std::thread accepter_;
  std::vector<std::thread> servers_;
};

void echo(Peer& peer) {
  for (;;) {
    std::string got = peer.receive_some();
    if (got.empty()) return;
    peer.send(got);
  }
}

// A port on which nothing listens.
std::uint16_t closed_port() {
  LocalSite site([](Peer&) {});
  return site.port();
}

// A listener on 127.0.0.2 whose queue is full and that never accepts: a connection attempt to it
// waits without an answer, as one to a host that drops packets does.
class SilentSite {
 public:
  SilentSite() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &at.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(fd_, 0);
    socklen_t size = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    for (int i = 0; i < 3; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
      fillers_.push_back(fd);
    }
  }
  ~SilentSite() {
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
  std::vector<int> fillers_;
};

struct Refusals {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> list;

  void add(const std::string& target, const std::string& reason) {
    {
      std::lock_guard hold(lock);
      list.emplace_back(target, reason);
    }
    changed.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t count) {
    std::unique_lock hold(lock);
    changed.wait_for(hold, 20s, [&] { return list.size() >= count; });
    return list;
  }
};

// A guard on a real runtime; names ending in ".test" lead to 127.0.0.1, everything else goes
// through the address rules.
struct GuardFixture {
  explicit GuardFixture(std::function<void(GuardConfig&)> adjust = {}) {
    GuardConfig config = guard_config([this](const std::string& t, const std::string& r) { refusals.add(t, r); });
    config.clock = clock;
    config.initial_mode = GuardMode::open;
    config.list_networks = [] { return std::vector<OwnNetwork>{}; };
    config.connection_executors = runtime.connection_executors();
    config.answer_mark = test_mark;
    config.target_check = [this](std::string host, std::uint32_t port) -> asio::awaitable<GuardCheck> {
      if (host.ends_with(".test")) co_return std::vector{asio::ip::make_address("127.0.0.1")};
      co_return co_await guard->rules().check(host, port);
    };
    if (adjust) adjust(config);
    guard = *guard_start(runtime.executor(), std::move(config));
  }
  ~GuardFixture() {
    guard.reset();
    runtime.stop();
  }
  Peer connect() { return Peer::connect_to(guard->port()); }

  Runtime runtime{2, 1};
  std::shared_ptr<testing::FakeGuardClock> clock = std::make_shared<testing::FakeGuardClock>();
  Refusals refusals;
  GuardHandle guard;
};

// CONNECT through the guard; answers the browser's side once the 200 came back.
Peer open_tunnel(GuardFixture& f, std::uint16_t site_port, std::string_view first_bytes = "") {
  Peer browser = f.connect();
  browser.send("CONNECT echo.test:" + std::to_string(site_port) + " HTTP/1.1\r\nHost: echo.test\r\n\r\n" +
               std::string(first_bytes));
  EXPECT_EQ(browser.receive(established.size()), established);
  return browser;
}

TEST(GuardProxy, TunnelsBytesBothWays) {
  LocalSite site(echo);
  GuardFixture f;
  EXPECT_EQ(f.guard->address(), "http://127.0.0.1:" + std::to_string(f.guard->port()));
  // Bytes sent with the head reach the site first; a TLS record is never inspected.
  Peer browser = open_tunnel(f, site.port(), "\x16\x03\x01hello");
  EXPECT_EQ(browser.receive(8), "\x16\x03\x01hello");
  browser.send("more bytes");
  EXPECT_EQ(browser.receive(10), "more bytes");

  // Megabytes both ways at once, so both directions fill their buffers and wait on each other.
  std::string bulk(3 << 20, '\0');
  for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>((i * 7919) >> 5);
  std::thread sender([&] { browser.send(bulk); });
  std::string back = browser.receive(bulk.size());
  sender.join();
  EXPECT_TRUE(back == bulk) << "bytes changed on the way (" << back.size() << " came back)";
}

// The pipes this process holds, by descriptor, with their capacities.
std::map<int, int> pipe_sizes() {
  std::map<int, int> sizes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error || !target.string().starts_with("pipe:")) continue;
    int fd = std::stoi(entry.path().filename().string());
    sizes[fd] = ::fcntl(fd, F_GETPIPE_SZ);
  }
  return sizes;
}

TEST(GuardProxy, ATunnelHoldsOneBufferOfPipePerDirection) {
  LocalSite site(echo);
  GuardFixture f;
  auto before = pipe_sizes();
  Peer browser = open_tunnel(f, site.port(), "\x16");
  EXPECT_EQ(browser.receive(1), "\x16");
  browser.send("back");
  EXPECT_EQ(browser.receive(4), "back");
  std::vector<int> tunnel_pipes;
  for (auto [fd, size] : pipe_sizes())
    if (!before.contains(fd)) tunnel_pipes.push_back(size);
  // Two ends of one pipe for each direction.
  EXPECT_EQ(tunnel_pipes, std::vector<int>(4, 65536));
}

TEST(GuardProxy, APipeLeftHoldingBytesIsNeverGivenToTheNextTunnel) {
  // The first connection's site sends far more than the browser, which reads nothing, can take,
  // until the guard stops reading it: the guard's pipe on the way back then holds bytes. Every later
  // connection is an echo.
  std::atomic<bool> first = true;
  std::atomic<std::size_t> flooded = 0;
  std::promise<void> flood_ended;
  LocalSite site([&](Peer& peer) {
    if (!first.exchange(false)) return echo(peer);
    peer.receive(1);
    const std::string junk(65536, 'j');
    for (std::size_t sent = 0; sent < (64u << 20);) {
      ssize_t n = ::send(peer.fd(), junk.data(), junk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      flooded += static_cast<std::size_t>(n);
      sent += static_cast<std::size_t>(n);
    }
    flood_ended.set_value();
  });
  GuardFixture f;
  Peer stalled = open_tunnel(f, site.port(), "\x16");
  // Until the site has sent nothing for a while: the guard is then stuck with bytes it cannot pass on.
  for (int wait = 0; wait < 100; ++wait) {
    const std::size_t seen = flooded;
    std::this_thread::sleep_for(300ms);
    if (seen > 0 && seen == flooded) break;
  }
  stalled.reset();
  ASSERT_EQ(flood_ended.get_future().wait_for(20s), std::future_status::ready);

  // The next tunnels run on the same thread, with its kept pipes: each gets its own bytes only.
  for (int i = 0; i < 4; ++i) {
    Peer browser = open_tunnel(f, site.port(), "\x16");
    EXPECT_EQ(browser.receive(1), "\x16") << "tunnel " << i;
    browser.send("mine");
    EXPECT_EQ(browser.receive(4), "mine") << "tunnel " << i;
  }
}

TEST(GuardProxy, TunnelsRunOnOtherThreadsWhileTheListenersThreadIsHeld) {
  // Connections stay on the listener's thread while it is not busier than the others; many open
  // at once spread over them, so one held thread does not hold every tunnel.
  LocalSite site(echo);
  GuardFixture f;
  std::vector<Peer> tunnels;
  for (int i = 0; i < 8; ++i) {
    tunnels.push_back(open_tunnel(f, site.port(), "\x16"));
    EXPECT_EQ(tunnels.back().receive(1), "\x16");
  }
  std::promise<void> release;
  auto released = release.get_future().share();
  asio::post(f.runtime.connection_executors().front(), [released] { released.wait_for(60s); });

  for (auto& tunnel : tunnels) tunnel.send("x");
  std::size_t answered = 0;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (answered == 0 && std::chrono::steady_clock::now() < give_up)
    for (auto& tunnel : tunnels) answered += tunnel.readable_within(10ms) ? 1 : 0;
  EXPECT_GT(answered, 0u) << "no tunnel ran while the listener's thread was held";
  release.set_value();
  for (auto& tunnel : tunnels) EXPECT_EQ(tunnel.receive(1), "x");
}

TEST(GuardProxy, ACONNECTByNameIsLookedUpBySystemAndTunnelled) {
  LocalSite site(echo);
  std::shared_ptr<NameResolver> system;
  GuardFixture f([&](GuardConfig& config) {
    system = config.resolver;
    // The address rules refuse this computer's addresses: only the lookup is judged here.
    config.target_check = [&system](std::string host, std::uint32_t port) -> asio::awaitable<GuardCheck> {
      co_return co_await system->resolve(std::move(host), static_cast<std::uint16_t>(port));
    };
  });
  for (int round = 0; round < 5; ++round) {
    Peer browser = f.connect();
    browser.send("CONNECT localhost:" + std::to_string(site.port()) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_EQ(browser.receive(established.size()), established);
    browser.send("ping");
    EXPECT_EQ(browser.receive(4), "ping");
  }
}

// Two waves of a page's names that never resolve, each held until the guard gives up on them,
// while their lookups run on long after (name servers that give up after 45 s): a name of the
// hosts file still answers, and so does a good name. As root, with a name server of the test's own.
TEST(GuardProxy, AHostsFileNameAnswersAfterTwoWavesOfDeadNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network with a name server of its own";
  testing::TempDir scratch;
  auto alone = testing::private_network_with_own_name_server(
      scratch.path(), "nameserver 127.0.0.1\noptions timeout:15\n", "127.0.0.1 printer.example\n");
  if (!alone) GTEST_SKIP() << "this computer cannot make a private network for the test: " << alone.error();
  testing::TestNameServer names;
  ASSERT_TRUE(names.listening());
  names.set("good.example", {"127.0.0.1"});
  LocalSite site(echo);
  GuardFixture f([](GuardConfig& config) {
    config.resolve_timeout = 2s;
    config.resolver = system_name_resolver(config.resolve_timeout);
    // The address rules refuse this computer's addresses: only the lookup is judged here.
    config.target_check = [resolver = config.resolver](std::string host,
                                                       std::uint32_t port) -> asio::awaitable<GuardCheck> {
      co_return co_await resolver->resolve(std::move(host), static_cast<std::uint16_t>(port));
    };
  });
  for (const std::string wave : {"first", "second"}) {
    std::vector<Peer> pages;
    for (int i = 0; i < 128; ++i) {
      const std::string host = wave + std::to_string(i) + ".example";
      names.set(host, {"", 0ms, true});
      pages.push_back(f.connect());
      pages.back().send("CONNECT " + host + ":443 HTTP/1.1\r\n\r\n");
    }
    for (int i = 0; i < 128; ++i) {
      const std::string host = wave + std::to_string(i) + ".example";
      for (int tries = 0; tries < 10000 && names.asked(host) == 0; ++tries) std::this_thread::sleep_for(1ms);
      ASSERT_GT(names.asked(host), 0) << host << " was never looked up";
    }
    for (auto& page : pages) EXPECT_TRUE(page.receive_all().starts_with("HTTP/1.1 403 Forbidden"));
  }
  for (const std::string host : {"printer.example", "good.example"}) {
    Peer browser = f.connect();
    browser.send("CONNECT " + host + ":" + std::to_string(site.port()) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(browser.receive(established.size()), established) << host;
    browser.send("ping");
    EXPECT_EQ(browser.receive(4), "ping") << host;
  }
}

TEST(GuardProxy, ForwardsPlainRequestsWithTheRewrittenHead) {
  std::mutex lock;
  std::string seen;
  LocalSite site([&](Peer& peer) {
    std::string head = peer.receive_head();
    std::string body = peer.receive(4);
    {
      std::lock_guard hold(lock);
      seen = head + body;
    }
    peer.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  GuardFixture f;
  Peer browser = f.connect();
  std::string port = std::to_string(site.port());
  browser.send("POST http://user:pw@site.test:" + port + "/form?x=1#frag HTTP/1.1\r\nHost: site.test:" + port +
               "\r\nProxy-Connection: keep-alive\r\nContent-Length: 4\r\n\r\nbody");
  EXPECT_EQ(browser.receive_all(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  std::lock_guard hold(lock);
  EXPECT_EQ(seen, "POST /form?x=1 HTTP/1.1\r\nHost: site.test:" + port +
                      "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
}

// A site cannot pass its answer for the guard's: the mark leaves every head of a plain answer, with
// this guard's own secret or any other, an interim answer's and one the site ends early alike; the
// rest, its body included, arrives as the site sent it.
TEST(GuardProxy, ForwardedAnswersNeverCarryTheGuardsMark) {
  const std::string body = "Vorn-Guard: " + test_mark + " couldn't connect\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    std::string sent;
    std::string arrives;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 403 Forbidden\r\nVorn-Guard: " + test_mark + " couldn't connect\r\n" + length + "\r\n" + body,
       "HTTP/1.1 403 Forbidden\r\n" + length + "\r\n" + body},
      {"HTTP/1.1 403 Forbidden\r\nvorn-guard: 0123456789abcdef0123456789abcdef couldn't connect\r\n" + length +
           "\r\n" + body,
       "HTTP/1.1 403 Forbidden\r\n" + length + "\r\n" + body},
      {"HTTP/1.1 100 Continue\r\nVorn-Guard: " + test_mark + " x\r\n\r\nHTTP/1.1 200 OK\r\nVorn-Guard: " + test_mark +
           " x\r\n" + length + "\r\n" + body,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + length + "\r\n" + body},
      {"HTTP/1.1 200 OK\r\nVorn-Guard: " + test_mark + " x", "HTTP/1.1 200 OK\r\n"},
  };
  for (const Case& c : cases) {
    // The answer comes in pieces, the mark split across them.
    LocalSite site([&](Peer& peer) {
      peer.receive_head();
      for (std::size_t at = 0; at < c.sent.size(); at += 7) {
        peer.send(c.sent.substr(at, 7));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    GuardFixture f;
    Peer browser = f.connect();
    const std::string port = std::to_string(site.port());
    browser.send("GET http://site.test:" + port + "/ HTTP/1.1\r\nHost: site.test:" + port + "\r\n\r\n");
    EXPECT_EQ(browser.receive_all(), c.arrives) << c.sent;
  }
}

// A site may ignore the "Connection: close" the guard sends and keep its connection, sending a
// second answer bearing the mark (in any spelling) right behind its first, or waiting for the
// browser's next request. Whatever its first answer's framing, the browser gets exactly that
// answer and then the end of the connection; nothing it sends afterwards reaches the site.
TEST(GuardProxy, AConnectionEndsWithItsFirstAnswer) {
  const std::vector<std::string> forged_heads = {
      "HTTP/1.1 403 Forbidden\r\nVorn-Guard: " + test_mark + " couldn't connect\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nvorn-guard :" + test_mark + " couldn't connect\r\n\r\n",
      "HTTP/1.1 502 Bad Gateway\nVORN-GUARD: " + test_mark + " host does not resolve\n\n",
  };
  struct Case {
    const char* name;
    const char* method;
    std::string answer;  // the first answer, whole
  };
  const std::vector<Case> cases = {
      {"length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"chunks", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nok\r\n1\r\n!\r\n0\r\nT: 1\r\n\r\n"},
      {"no body", "GET", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n"},
      {"not modified", "GET", "HTTP/1.1 304 Not Modified\r\n\r\n"},
      {"HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"},
      {"interim first", "GET", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!"},
      {"lines ending in LF", "GET", "HTTP/1.1 200 OK\nContent-Length: 3\n\nyes"},
  };
  for (const Case& c : cases) {
    for (const std::string& forged : forged_heads) {
      std::string after;  // what reached the site after the first request's head
      {
        LocalSite site([&](Peer& peer) {
          peer.receive_head();
          // In pieces, so the end of the first answer and the forged one come in one read and apart.
          const std::string sent = c.answer + forged;
          for (std::size_t at = 0; at < sent.size(); at += 5) peer.send(sent.substr(at, 5));
          after = peer.receive_all();
        });
        GuardFixture f;
        Peer browser = f.connect();
        const std::string port = std::to_string(site.port());
        const std::string request = std::string(c.method) + " http://site.test:" + port +
                                    "/ HTTP/1.1\r\nHost: site.test:" + port + "\r\n\r\n";
        browser.send(request);
        EXPECT_EQ(browser.receive(c.answer.size()), c.answer) << c.name;
        browser.send(request);  // the next request, on a connection the site kept
        EXPECT_EQ(browser.receive_all(), "") << c.name << ", forged: " << forged;
      }  // the site's thread has ended
      EXPECT_EQ(after, "") << c.name;
    }
  }
}

TEST(GuardProxy, RefusesWithTheRightAnswerAndReport) {
  std::string dead = std::to_string(closed_port());
  std::string long_target = "/" + std::string(300, 'a');
  struct Case {
    std::string head;
    std::string answer;
    std::optional<std::pair<std::string, std::string>> report;
  };
  std::vector<Case> cases = {
      {"CONNECT nocolon HTTP/1.1\r\n\r\n", refusal_answer("400 Bad Request", "not a proxy request"), std::nullopt},
      {"GET / HTTP/1.1\r\n\r\n", refusal_answer("403 Forbidden", "only http(s)"), std::pair{"/", "only http(s)"}},
      {"GET " + long_target + " HTTP/1.1\r\n\r\n", refusal_answer("403 Forbidden", "only http(s)"),
       std::pair{long_target.substr(0, 200), "only http(s)"}},
      {"GET http://a.test/ HTTP/1.1\r\nHost: b.test\r\n\r\n",
       refusal_answer("403 Forbidden", "the request names another site than its address"),
       std::pair{"a.test:80", "the request names another site than its address"}},
      {"GET http://ws.test/ HTTP/1.1\r\nUpgrade: websocket\r\n\r\n",
       refusal_answer("403 Forbidden", "WebSockets are not allowed"), std::pair{"ws.test:80", "WebSockets are not allowed"}},
      {"CONNECT shop.example:8443 HTTP/1.1\r\n\r\n", refusal_answer("403 Forbidden", "port 8443 isn't a web port"),
       std::pair{"shop.example:8443", "port 8443 isn't a web port"}},
      {"CONNECT dead.test:" + dead + " HTTP/1.1\r\n\r\n", refusal_answer("403 Forbidden", "couldn't connect"),
       std::pair{"dead.test:" + dead, "couldn't connect"}},
  };
  GuardFixture f;
  std::size_t reports = 0;
  for (const auto& c : cases) {
    Peer browser = f.connect();
    browser.send(c.head);
    EXPECT_EQ(browser.receive_all(), c.answer) << c.head;
    if (c.report) {
      auto seen = f.refusals.wait_for(++reports);
      ASSERT_EQ(seen.size(), reports) << c.head;
      EXPECT_EQ(seen.back(), *c.report) << c.head;
    }
  }
  EXPECT_EQ(f.refusals.wait_for(0).size(), reports);
}

// The mark on the guard's own answers is a secret of its session: a site that learnt one
// session's cannot pass its page for another's refusal.
TEST(GuardProxy, EachGuardMarksItsAnswersWithASecretOfItsOwn) {
  const std::string first = guard_config({}).answer_mark;
  const std::string second = guard_config({}).answer_mark;
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);
}

TEST(GuardProxy, HeadSizeLimit) {
  GuardFixture f;
  auto head_of_size = [](std::size_t size) {
    std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
  };
  {
    Peer browser = f.connect();
    std::string head = head_of_size(65536);
    // The blank line arrives in two pieces.
    browser.send(head.substr(0, head.size() - 2));
    browser.send("\r\n");
    EXPECT_EQ(browser.receive_all(), refusal_answer("403 Forbidden", "only http(s)"));
  }
  {
    Peer browser = f.connect();
    browser.send(head_of_size(65537));
    EXPECT_EQ(browser.receive_all(), refusal_answer("431 Request Header Fields Too Large", "request headers too large"));
  }
}

TEST(GuardProxy, AHeadUnfinishedAtTheHeadLimitEndsTheConnection) {
  LocalSite site(echo);
  GuardFixture f([](GuardConfig& config) { config.head_timeout = 300ms; });
  // Nothing at all, part of a head at once, and part of a head after the first read found nothing.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    Peer browser = f.connect();
    if (variant == 1) browser.send("CONNECT echo.test:");
    if (variant == 2) {
      std::this_thread::sleep_for(50ms);
      browser.send("CONNECT echo.test:");
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(browser.receive_all(), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  }
  // A head that arrives in time is still served.
  Peer browser = open_tunnel(f, site.port(), "\x16");
  EXPECT_EQ(browser.receive(1), "\x16");
}

TEST(GuardProxy, TurnsAwayTheConnectionBeyondTheLimit) {
  GuardFixture f;
  std::vector<Peer> waiting;
  for (int i = 0; i < 128; ++i) waiting.push_back(f.connect());
  Peer extra = f.connect();
  EXPECT_EQ(extra.receive_all(), refusal_answer("503 Service Unavailable", "too many connections"));

  // Once one connection has ended, the guard serves the next at once.
  waiting.front().send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(waiting.front().receive_all(), refusal_answer("403 Forbidden", "only http(s)"));
  Peer again = f.connect();
  again.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(again.receive_all(), refusal_answer("403 Forbidden", "only http(s)"));
}

// A process of its own that, each time it is told to, opens one more connection to the guard,
// sends the request head and hands back the first bytes of the answer, keeping every connection:
// the dedicated browser as the guard sees it. The child makes system calls only, as a child forked
// from a program with threads must.
class BrowserProcess {
 public:
  BrowserProcess(std::uint16_t guard_port, std::string head, std::size_t answer_size)
      : head_(std::move(head)), answer_size_(answer_size) {
    if (::pipe(go_) != 0 || ::pipe(result_) != 0) ADD_FAILURE() << "pipe failed";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(guard_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pid_ = ::fork();
    if (pid_ == 0) run_child(to);
    ::close(go_[0]);
    ::close(result_[1]);
  }
  ~BrowserProcess() {
    ::close(go_[1]);
    ::close(result_[0]);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // The answer's first bytes and the connection's own port.
  std::pair<std::string, std::uint16_t> request() {
    if (::write(go_[1], "g", 1) != 1) return {};
    unsigned char header[3];
    if (::read(result_[0], header, 3) != 3) return {};
    std::string out(header[0], '\0');
    if (!out.empty() && ::read(result_[0], out.data(), out.size()) != static_cast<ssize_t>(out.size())) return {};
    return {out, static_cast<std::uint16_t>(header[1] << 8 | header[2])};
  }

 private:
  [[noreturn]] void run_child(const sockaddr_in& to) {
    char go;
    while (::read(go_[0], &go, 1) == 1) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      timeval limit{20, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) ::_exit(1);
      sockaddr_in own{};
      socklen_t size = sizeof own;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size);
      ::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL);
      unsigned char answer[3 + 255];
      std::size_t got = 0, wanted = std::min<std::size_t>(answer_size_, 255);
      while (got < wanted) {
        ssize_t n = ::recv(fd, answer + 3 + got, wanted - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      const std::uint16_t port = ntohs(own.sin_port);
      answer[0] = static_cast<unsigned char>(got);
      answer[1] = static_cast<unsigned char>(port >> 8);
      answer[2] = static_cast<unsigned char>(port & 0xFF);
      if (::write(result_[1], answer, 3 + got) != static_cast<ssize_t>(3 + got)) ::_exit(1);
    }
    // The connections stay open until the test is done with this process.
    ::_exit(0);
  }

  std::string head_;
  std::size_t answer_size_;
  int go_[2] = {-1, -1};
  int result_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// A connection from a chosen local address and port, with a head it never finishes.
Peer connect_from(const char* address, std::uint16_t local_port, std::uint16_t guard_port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(local_port);
  ::inet_pton(AF_INET, address, &from.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) ADD_FAILURE() << "bind to " << address << " failed";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(guard_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ADD_FAILURE() << "connect failed";
  return Peer(fd);
}

// Connects and lets go as fast as it can until dropped: a local program flooding the guard. Each
// connection ends with a reset, so that no port is left waiting.
class Flood {
 public:
  explicit Flood(std::uint16_t guard_port) {
    thread_ = std::thread([this, guard_port] {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(guard_port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      while (!stop_) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) ++connections_;
        ::close(fd);
      }
    });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  int connections() const { return connections_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

TEST(GuardProxy, TheBrowserIsServedWhileOtherProgramsHoldEveryConnection) {
  const std::string busy = refusal_answer("503 Service Unavailable", "too many connections");
  enum class Other { slow_heads, mirrored_port, flooding };
  for (Other other : {Other::slow_heads, Other::mirrored_port, Other::flooding}) {
    SCOPED_TRACE(static_cast<int>(other));
    LocalSite site(echo);
    GuardFixture f;
    BrowserProcess browser(f.guard->port(), "CONNECT echo.test:" + std::to_string(site.port()) + " HTTP/1.1\r\n\r\n",
                           established.size());
    f.guard->recognise_browser([pid = browser.pid()] { return std::vector<pid_t>{pid}; });
    // The browser holds one connection already.
    auto [first, browser_port] = browser.request();
    ASSERT_EQ(first, established);

    // Another program on this computer holds all the other connections with heads it never
    // finishes; mirroring the browser's port from other loopback addresses makes them no browser's.
    std::vector<Peer> held;
    for (int i = 0; i < 127; ++i) {
      if (other == Other::mirrored_port)
        held.push_back(connect_from(("127.0.0." + std::to_string(i + 2)).c_str(), browser_port, f.guard->port()));
      else
        held.push_back(f.connect());
      held.back().send("CONNECT ");
    }
    EXPECT_EQ(f.connect().receive_all(), busy);
    std::optional<Flood> flood;
    if (other == Other::flooding) {
      flood.emplace(f.guard->port());
      while (flood->connections() < 1000) std::this_thread::yield();
    }

    // The browser's next connection takes the place of the oldest of them; the other program
    // still finds the guard full.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(browser.request().first, established);
    std::cout << "the browser was served after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
              << " ms\n";
    flood.reset();
    EXPECT_EQ(held.front().receive_all(), "");
    EXPECT_EQ(f.connect().receive_all(), busy);
  }
}

// A process of its own that connects to the guard and closes at once, with an ordinary FIN, about
// a thousand times a second until dropped: another local program flooding the guard, whose closed
// ends linger in the kernel's tables. It ends with the test's process, however that ends.
class ClosingFlood {
 public:
  explicit ClosingFlood(std::uint16_t guard_port) {
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(guard_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timespec pause{0, 200'000};
    for (;;) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      ::close(fd);
      ::nanosleep(&pause, nullptr);
    }
  }
  ~ClosingFlood() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

TEST(GuardProxy, TheBrowserIsServedThroughAFloodOfClosingConnections) {
  const std::string busy = refusal_answer("503 Service Unavailable", "too many connections");
  LocalSite site(echo);
  GuardFixture f;
  BrowserProcess browser(f.guard->port(), "CONNECT echo.test:" + std::to_string(site.port()) + " HTTP/1.1\r\n\r\n",
                         established.size());
  f.guard->recognise_browser([pid = browser.pid()] { return std::vector<pid_t>{pid}; });
  std::vector<Peer> held;
  for (int i = 0; i < 128; ++i) {
    held.push_back(f.connect());
    held.back().send("CONNECT ");
  }
  EXPECT_EQ(f.connect().receive_all(), busy);

  // Two programs connect and close for ten seconds while the browser asks once a second: each of
  // its connections takes the place of someone else's within moments. (Without telling the
  // browser's connections apart by their own sockets, half were turned away and some waited 20 s.)
  {
    ClosingFlood first(f.guard->port()), second(f.guard->port());
    for (int ask = 0; ask < 10; ++ask) {
      std::this_thread::sleep_for(1s);
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(browser.request().first, established) << "request " << ask;
      const auto took = std::chrono::steady_clock::now() - asked;
      EXPECT_LT(took, 2s) << "request " << ask;
      std::cout << "request " << ask << " served after "
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    }
    // Another program on this computer still finds the guard full, flood or not.
    EXPECT_EQ(f.connect().receive_all(), busy);
  }
  EXPECT_EQ(f.connect().receive_all(), busy);
}

TEST(GuardProxy, ASlotComesBackAsSoonAsATunnelCloses) {
  // The browser never holds more than the limit: closing one tunnel and opening the next in a
  // loop is never turned away.
  LocalSite site(echo);
  GuardFixture f;
  std::deque<Peer> tunnels;
  for (int i = 0; i < 128; ++i) tunnels.push_back(open_tunnel(f, site.port()));
  for (int round = 0; round < 512; ++round) {
    tunnels.pop_front();
    Peer browser = f.connect();
    browser.send("CONNECT echo.test:" + std::to_string(site.port()) + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(browser.receive(established.size()), established) << "round " << round;
    tunnels.push_back(std::move(browser));
  }
}

TEST(GuardProxy, WebSocketsOnlyWhileThePersonHasTheBrowser) {
  std::atomic<int> upgrades = 0;
  LocalSite site([&](Peer& peer) {
    if (peer.receive_head().empty()) return;
    ++upgrades;
    peer.send("HTTP/1.1 101 Switching Protocols\r\n\r\n");
  });
  GuardFixture f;
  std::string port = std::to_string(site.port());
  std::string plain = "GET http://ws.test:" + port + "/chat HTTP/1.1\r\nUpgrade: websocket\r\n\r\n";
  std::string in_tunnel = "GET /chat HTTP/1.1\r\nHost: ws.test\r\nUpgrade: WebSocket\r\n\r\n";
  {
    Peer browser = f.connect();
    browser.send(plain);
    EXPECT_EQ(browser.receive_all(), refusal_answer("403 Forbidden", "WebSockets are not allowed"));
  }
  {
    // Inside a plain-text tunnel: closed after the 200 without a word.
    Peer browser = open_tunnel(f, site.port(), in_tunnel);
    EXPECT_EQ(browser.receive_all(), "");
  }
  auto seen = f.refusals.wait_for(2);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"ws.test:" + port, "WebSockets are not allowed"},
                                                                    {"echo.test:" + port, "WebSockets are not allowed"}}));
  EXPECT_EQ(upgrades, 0);

  f.guard->set_handed(true);
  {
    Peer browser = f.connect();
    browser.send(plain);
    EXPECT_EQ(browser.receive_all(), "HTTP/1.1 101 Switching Protocols\r\n\r\n");
  }
  {
    Peer browser = open_tunnel(f, site.port(), in_tunnel);
    EXPECT_EQ(browser.receive_all(), "HTTP/1.1 101 Switching Protocols\r\n\r\n");
  }
  EXPECT_EQ(upgrades, 2);
}

TEST(GuardProxy, InspectsAPlainTunnelOnlyForALimitedTime) {
  LocalSite site(echo);
  GuardFixture f([](GuardConfig& config) { config.inspect_timeout = 100ms; });
  {
    // Nothing sent: the tunnel goes ahead when the time is up.
    Peer browser = open_tunnel(f, site.port());
    browser.send("GET /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(browser.receive(19), "GET /x HTTP/1.1\r\n\r\n");
  }
  {
    // A head that never ends is refused when the time is up.
    Peer browser = open_tunnel(f, site.port(), "GET /x HTTP/1.1\r\nUpgr");
    EXPECT_EQ(browser.receive_all(), "");
    EXPECT_EQ(f.refusals.wait_for(1).back().second, "WebSockets are not allowed");
  }
}

TEST(GuardProxy, ClosingTheGuardEndsOpenTunnelsAtOnce) {
  LocalSite site(echo);
  GuardFixture f;
  Peer first = open_tunnel(f, site.port(), "\x16");
  EXPECT_EQ(first.receive(1), "\x16");
  f.guard->close_guard();
  EXPECT_EQ(first.receive_all(), "");
  // Stopping the guard ends them as well.
  f.guard->open_guard();
  Peer second = open_tunnel(f, site.port(), "\x16");
  EXPECT_EQ(second.receive(1), "\x16");
  f.guard->stop();
  EXPECT_EQ(second.receive_all(), "");
}

TEST(GuardProxy, AnIdleTunnelEndsAtTheIdleLimit) {
  LocalSite site(echo);
  GuardFixture f;
  Peer browser = open_tunnel(f, site.port(), "\x16");
  EXPECT_EQ(browser.receive(1), "\x16");
  f.clock->wait_for_sleeper();
  f.clock->advance(599s);
  // Traffic at 599 s starts the idle time again.
  browser.send("x");
  EXPECT_EQ(browser.receive(1), "x");
  f.clock->wait_for_sleeper();
  f.clock->advance(2s);
  f.clock->wait_for_sleeper();
  browser.send("y");
  EXPECT_EQ(browser.receive(1), "y");
  f.clock->advance(600s);
  EXPECT_EQ(browser.receive_all(), "");
}

// Tunnels of one thread share its idle watch: each ends at its own limit, counted from its own
// start or last bytes, and a tunnel that comes after the watch ended is watched again.
TEST(GuardProxy, TunnelsOfOneThreadEachEndAtTheirOwnIdleLimit) {
  LocalSite site(echo);
  GuardFixture f;
  auto alive = [](Peer& tunnel) {
    tunnel.send("?");
    return tunnel.receive(1) == "?";
  };
  Peer first = open_tunnel(f, site.port(), "\x16");
  EXPECT_EQ(first.receive(1), "\x16");
  f.clock->wait_for_sleeper();
  f.clock->advance(300s);
  f.clock->wait_for_sleeper();
  Peer second = open_tunnel(f, site.port(), "\x16");  // while the watch sleeps for the first
  EXPECT_EQ(second.receive(1), "\x16");
  f.clock->advance(300s);
  EXPECT_EQ(first.receive_all(), "");
  f.clock->wait_for_sleeper();
  EXPECT_TRUE(alive(second));  // 300 s idle, the first's 600 s
  f.clock->advance(599s);
  f.clock->wait_for_sleeper();
  EXPECT_TRUE(alive(second));
  f.clock->advance(600s);
  EXPECT_EQ(second.receive_all(), "");
  // No tunnel left: the watch wakes once more and ends; the next tunnel starts it again.
  f.clock->wait_for_sleeper();
  f.clock->advance(600s);
  Peer third = open_tunnel(f, site.port(), "\x16");
  EXPECT_EQ(third.receive(1), "\x16");
  f.clock->wait_for_sleeper();
  f.clock->advance(599s);
  f.clock->wait_for_sleeper();
  EXPECT_TRUE(alive(third));
  f.clock->advance(600s);
  EXPECT_EQ(third.receive_all(), "");
}

// A page's many connections at once, spread over the connection threads: each carries its own
// bytes, and each ends at the idle limit.
TEST(GuardProxy, ThirtyTunnelsAtOnceCarryTheirOwnBytesAndEndWhenIdle) {
  LocalSite site(echo);
  GuardFixture f;
  std::vector<Peer> tunnels;
  for (int i = 0; i < 30; ++i) tunnels.push_back(open_tunnel(f, site.port(), "\x16"));
  for (int i = 0; i < 30; ++i) {
    const std::string own = "tunnel " + std::to_string(100 + i);
    tunnels[i].send(own);
    EXPECT_EQ(tunnels[i].receive(1 + own.size()), "\x16" + own);
  }
  f.clock->wait_for_sleeper();
  f.clock->advance(600s);
  for (auto& tunnel : tunnels) EXPECT_EQ(tunnel.receive_all(), "");
  // Their slots came back: as many tunnels open again.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(open_tunnel(f, site.port(), "\x16").receive(1), "\x16");
}

// Stopping the guard while its idle watch sleeps lets go of all it held.
TEST(GuardProxy, AStoppedGuardLetsGoOfItsIdleWatch) {
  LocalSite site(echo);
  GuardFixture f;
  Peer browser = open_tunnel(f, site.port(), "\x16");
  EXPECT_EQ(browser.receive(1), "\x16");
  f.clock->wait_for_sleeper();
  f.guard.reset();
  EXPECT_EQ(browser.receive_all(), "");
  for (int tries = 0; tries < 10000 && f.clock.use_count() > 1; ++tries) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(f.clock.use_count(), 1);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(GuardProxy, SharesTheConnectTimeAmongTheAddresses) {
  SilentSite silent;
  LocalSite site(echo, "127.0.0.3", silent.port());
  GuardFixture f([](GuardConfig& config) {
    config.connect_timeout = 400ms;
    config.target_check = [](std::string host, std::uint32_t) -> asio::awaitable<GuardCheck> {
      std::vector<asio::ip::address> addresses{asio::ip::make_address("127.0.0.2")};
      if (host == "second.test") addresses.push_back(asio::ip::make_address("127.0.0.3"));
      co_return addresses;
    };
  });
  std::string port = std::to_string(silent.port());
  {
    // The silent address gets half of the time, the answering one the rest.
    Peer browser = f.connect();
    browser.send("CONNECT second.test:" + port + " HTTP/1.1\r\n\r\n\x16");
    EXPECT_EQ(browser.receive(established.size() + 1), established + "\x16");
  }
  {
    Peer browser = f.connect();
    browser.send("CONNECT silent.test:" + port + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(browser.receive_all(), refusal_answer("403 Forbidden", "couldn't connect"));
    EXPECT_EQ(f.refusals.wait_for(1).back(), (std::pair<std::string, std::string>{"silent.test:" + port, "couldn't connect"}));
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Judgements that take a while: "held" hosts' until given up (or a minute), others' a moment.
struct SlowJudge {
  std::mutex lock;
  std::condition_variable changed;
  int started = 0, given_up = 0;

  void note(int& count) {
    {
      std::lock_guard hold(lock);
      ++count;
    }
    changed.notify_all();
  }
  bool wait_until(const int& count, int at_least) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, 30s, [&] { return count >= at_least; });
  }
  GuardTargetCheck check() {
    return [this](std::string host, std::uint32_t) -> asio::awaitable<GuardCheck> {
      note(started);
      asio::steady_timer wait(co_await asio::this_coro::executor, host.starts_with("held") ? 60s : 300ms);
      auto [error] = co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      if (error) {
        note(given_up);
        co_return std::unexpected(std::string("given up"));
      }
      co_return std::vector{asio::ip::make_address("127.0.0.1")};
    };
  }
};

// A browser that lets go of its connection while the guard judges the target (a navigation cut
// short while its name is looked up) wants no answer: the judgement is given up at once, however
// the browser let go, so the name it looks up stops counting.
TEST(GuardProxy, AJudgementIsGivenUpOnceTheBrowserLetsGo) {
  struct Leaving {
    const char* what;
    const char* head;
    bool reset;
  };
  for (const Leaving& leaving : {Leaving{"a tunnel closed", "CONNECT held.test:443 HTTP/1.1\r\n\r\n", false},
                                 Leaving{"a request closed", "GET http://held.test/ HTTP/1.1\r\nHost: held.test\r\n\r\n", false},
                                 Leaving{"a tunnel reset", "CONNECT held.test:443 HTTP/1.1\r\n\r\n", true}}) {
    SlowJudge judge;
    GuardFixture f([&](GuardConfig& config) { config.target_check = judge.check(); });
    std::optional<Peer> browser(f.connect());
    browser->send(leaving.head);
    ASSERT_TRUE(judge.wait_until(judge.started, 1)) << leaving.what;
    if (leaving.reset) browser->reset();
    browser.reset();
    EXPECT_TRUE(judge.wait_until(judge.given_up, 1)) << leaving.what << ": its judgement was waited out";
  }
}

// A browser that lets go while the guard still connects to a silent site gives its slot back at
// once, instead of after the whole connect time.
TEST(GuardProxy, ASlotComesBackWhenTheBrowserLetsGoDuringTheConnect) {
  SilentSite silent;
  LocalSite site(echo);
  GuardFixture f([](GuardConfig& config) {
    config.max_connections = 1;
    config.connect_timeout = 120s;
    config.target_check = [](std::string host, std::uint32_t) -> asio::awaitable<GuardCheck> {
      co_return std::vector{asio::ip::make_address(host == "silent.test" ? "127.0.0.2" : "127.0.0.1")};
    };
  });
  {
    Peer leaving = f.connect();
    leaving.send("CONNECT silent.test:" + std::to_string(silent.port()) + " HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(leaving.readable_within(200ms));  // still connecting
  }
  // Turned away while the slot is taken, each try after waiting a moment for it.
  std::string answer;
  for (int tries = 0; tries < 20 && answer != established; ++tries) {
    Peer browser = f.connect();
    browser.send("CONNECT echo.test:" + std::to_string(site.port()) + " HTTP/1.1\r\n\r\n");
    answer = browser.receive(established.size());
  }
  EXPECT_EQ(answer, established);
}

// A browser that stays is answered, bytes it sends while the target is judged included.
TEST(GuardProxy, AJudgementGoesOnWhileTheBrowserStays) {
  LocalSite site(echo);
  SlowJudge judge;
  GuardFixture f([&](GuardConfig& config) { config.target_check = judge.check(); });
  Peer quiet = f.connect();
  quiet.send("CONNECT slow.test:" + std::to_string(site.port()) + " HTTP/1.1\r\n\r\n");
  Peer talking = f.connect();
  talking.send("CONNECT slow.test:" + std::to_string(site.port()) + " HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(judge.wait_until(judge.started, 2));
  talking.send("\x16hello");
  EXPECT_EQ(quiet.receive(established.size()), established);
  EXPECT_EQ(talking.receive(established.size() + 6), established + "\x16hello");
  quiet.send("ping");
  EXPECT_EQ(quiet.receive(4), "ping");
  std::lock_guard hold(judge.lock);
  EXPECT_EQ(judge.given_up, 0);
}

}  // namespace
}  // namespace vorn
