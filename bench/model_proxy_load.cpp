// The model proxy against a direct connection to the same upstream, one figure per run:
//   model_proxy_load stream direct|proxy <answers>  mean milliseconds per streamed answer (40 small
//                                                   server-sent events each) on one kept-alive connection
//   model_proxy_load bulk direct|proxy <MiB>        megabytes per second of one large answer
// The upstream is a plain socket server on 127.0.0.1 started here; the proxy is the application's.
#include "ground/runtime.hpp"
#include "net/http_client.hpp"
#include "workspace/vorn_model.hpp"
#include "loopback.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int stream_events = 40;

using bench::connect_loopback;
using bench::listen_loopback;
using bench::no_delay;
using bench::send_all;
// Lets a whole string be sent by one call; the using declaration above keeps the pointer-and-size
// form visible beside it.
void send_all(int fd, const std::string& text) { send_all(fd, text.data(), text.size()); }

// Reads up to the end of one request (head plus Content-Length body) from `pending`/fd.
bool read_request(int fd, std::string& pending, std::string& body) {
  // One recv may bring less than a request or run into the next, so `pending` belongs to the
  // caller and keeps its bytes between calls.
  char buffer[65536];
  std::size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  std::size_t length = 0;
  // The leading line break anchors the match to the start of a header line, and the test against
  // `head_end` ignores the same words in a body. Without the header, length stays 0 and the body
  // is empty.
  for (const char* name : {"\r\ncontent-length:", "\r\nContent-Length:"}) {
    auto at = pending.find(name);
    if (at != std::string::npos && at < head_end) length = std::strtoul(pending.c_str() + at + std::strlen(name), nullptr, 10);
  }
  while (pending.size() < head_end + 4 + length) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  body = pending.substr(head_end + 4, length);
  // Drops just this request; bytes of a following one stay for the next call.
  pending.erase(0, head_end + 4 + length);
  return true;
}

// The upstream: streamed answers as chunked server-sent events, one chunk per event; bulk answers
// as one Content-Length body of the size the request names.
void serve_upstream(int fd) {
  // Each event goes out in its own send; with Nagle's algorithm on, small ones could be held back
  // until earlier data is acknowledged, and the delay would enter the figure.
  no_delay(fd);
  std::string pending, body;
  const std::string block(1 << 20, 'x');
  while (read_request(fd, pending, body)) {
    // The 7 skips `"bulk":`, so strtoul starts at the number and stops at the closing brace. For
    // 3, the head promises 3 << 20 = 3145728 bytes and the loop sends three blocks of 1 MiB.
    if (auto at = body.find("\"bulk\":"); at != std::string::npos) {
      std::size_t mib = std::strtoul(body.c_str() + at + 7, nullptr, 10);
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(mib << 20) + "\r\n\r\n");
      for (std::size_t i = 0; i < mib; ++i) send_all(fd, block);
      continue;
    }
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (int i = 0; i < stream_events; ++i) {
      std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"word " + std::to_string(i) + "\"}}]}\n\n";
      char size[16];
      // A chunk's size is in hexadecimal and leaves out the line break after the data: event 0 is
      // 52 bytes long, sent as "34"; from event 10 on it is 53, "35".
      std::snprintf(size, sizeof size, "%zx\r\n", event.size());
      send_all(fd, size + event + "\r\n");
    }
    send_all(fd, std::string("e\r\ndata: [DONE]\n\n\r\n0\r\n\r\n"));  // 0xe: the 14 bytes of the last event
  }
  ::close(fd);
}

struct Upstream {
  // `port` must stay declared before `listener`: members are initialized in that order, and the
  // listener's initializer writes the chosen port into it. Swapped, the 0 would overwrite it.
  std::uint16_t port = 0;
  int listener = listen_loopback(port);
  Upstream() {
    // The descriptor is captured by value, so the detached thread never touches this object. Each
    // client gets a detached thread of its own, which closes its socket when the requests end.
    std::thread([fd = listener] {
      for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;) std::thread(serve_upstream, client).detach();
    }).detach();
  }
};

// Reads one answer (Content-Length or chunked) and returns its body size; -1 when it failed.
long read_answer(int fd, std::string& pending) {
  char buffer[1 << 18];
  auto fill = [&] {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
    return true;
  };
  std::size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return -1;
  if (pending.compare(0, 12, "HTTP/1.1 200") != 0) {
    std::fprintf(stderr, "model_proxy_load: %s\n", pending.substr(0, pending.find("\r\n")).c_str());
    return -1;
  }
  const std::string head = pending.substr(0, head_end);
  pending.erase(0, head_end + 4);
  std::string lower = head;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Lowercasing keeps every offset, so a position found in `lower` also holds in `head`; 17 is the
  // length of the searched text.
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    std::size_t left = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    const long total = static_cast<long>(left);
    // Body bytes are counted and dropped as they arrive, so a large answer never piles up in
    // `pending`. Anything past the body is left for the next answer.
    while (true) {
      std::size_t take = std::min(left, pending.size());
      pending.erase(0, take);
      left -= take;
      if (left == 0) return total;
      if (!fill()) return -1;
    }
  }
  long total = 0;
  while (true) {
    std::size_t line_end;
    while ((line_end = pending.find("\r\n")) == std::string::npos)
      if (!fill()) return -1;
    // strtoul stops at the line break. For "34" line_end is 2 and size 52, so the chunk takes 2 +
    // 2 + 52 + 2 = 58 bytes. The closing "0" chunk takes 5, which leaves `pending` at the next
    // answer's head.
    std::size_t size = std::strtoul(pending.c_str(), nullptr, 16);
    while (pending.size() < line_end + 2 + size + 2)
      if (!fill()) return -1;
    pending.erase(0, line_end + 2 + size + 2);
    if (size == 0) return total;
    total += static_cast<long>(size);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: model_proxy_load stream|bulk direct|proxy <count>\n");
    return 2;
  }
  const std::string what = argv[1];
  const bool through_proxy = std::string(argv[2]) == "proxy";
  const long count = std::atol(argv[3]);
  Upstream upstream;

  // hardware_concurrency may return 0 when the count is unknown; the minimum of two covers that.
  vorn::Runtime runtime(std::max(2u, std::thread::hardware_concurrency()), 2);
  std::optional<vorn::ModelProxy> proxy;
  std::uint16_t port = upstream.port;
  std::string path = "/v1/chat/completions";
  if (through_proxy) {
    auto started = vorn::start_model_proxy(
        vorn::ollama_upstream("http://127.0.0.1:" + std::to_string(upstream.port) + "/v1", "bench-key",
                              vorn::http_client(runtime.executor())));
    if (!started) {
      std::fprintf(stderr, "model_proxy_load: %s\n", started.error().c_str());
      return 1;
    }
    proxy = *started;
    const std::string rest = proxy->base.substr(std::strlen("http://127.0.0.1:"));
    port = static_cast<std::uint16_t>(std::stoi(rest));
    path = rest.substr(rest.find('/')) + "/chat/completions";
  }
  auto request = [&](const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };

  int fd = connect_loopback(port);
  if (fd < 0) {
    std::fprintf(stderr, "model_proxy_load: cannot connect to %u\n", port);
    return 1;
  }
  std::string pending;
  if (what == "stream") {
    const std::string ask = request("{\"model\":\"bench\",\"stream\":true}");
    // One answer first, so connections upstream are open before the clock starts.
    send_all(fd, ask);
    if (read_answer(fd, pending) < 0) return 1;
    const auto start = Clock::now();
    // The next request waits for the whole previous answer, so the mean is a full round trip, with
    // no overlap between answers.
    for (long i = 0; i < count; ++i) {
      send_all(fd, ask);
      if (read_answer(fd, pending) < 0) return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / double(count);
    std::printf("{\"ms_per_answer\":%.4f}\n", ms);
  } else {
    // No answer is read beforehand here, so whatever the proxy does for its first request counts
    // in the time.
    const std::string ask = request("{\"model\":\"bench\",\"bulk\":" + std::to_string(count) + "}");
    const auto start = Clock::now();
    send_all(fd, ask);
    const long got = read_answer(fd, pending);
    // Rejects a short answer as well as the -1 of a failed one. The size is in MiB but the rate in
    // units of 1e6 bytes: 3 MiB in one second prints 3.1.
    if (got != count << 20) return 1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("{\"mb_per_s\":%.1f}\n", double(got) / 1e6 / seconds);
  }
  ::close(fd);
  // The proxy's HTTP client was made on the runtime's executor, so the proxy is let go before the
  // runtime stops.
  proxy.reset();
  runtime.stop();
  return 0;
}
