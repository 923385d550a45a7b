// A small HTTP/1.1 load driver: N kept-alive connections each asking for the same path one request
// after the other for a fixed time. Prints requests per second and body bytes per second as JSON.
//
//   http_load <port> <path> <connections> <seconds>
#include "loopback.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using bench::connect_loopback;

// One instance is shared by all the driving threads, hence the atomics.
struct Totals {
  std::atomic<long> requests{0};
  std::atomic<long> bytes{0};
  std::atomic<long> failures{0};
};

// Reads one answer with a Content-Length body; false when the connection failed or the status
// was not 200.
bool read_answer(int fd, std::string& pending, long& body_bytes) {
  char buffer[256 * 1024];
  std::size_t head_end;
  // The head may arrive in several pieces, or already lie in what the previous answer left in
  // pending.
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  const bool ok = pending.compare(0, 12, "HTTP/1.1 200") == 0;
  long length = 0;
  for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
    auto at = pending.find(name);
    // A match past the head's end belongs to the body and is ignored; with no match the length
    // stays 0.
    if (at != std::string::npos && at < head_end) length = std::atol(pending.c_str() + at + std::strlen(name));
  }
  std::size_t have = pending.size() - head_end - 4;
  std::size_t left = static_cast<std::size_t>(length);
  if (have >= left) {
    // Bytes after this answer stay for the next call: with head_end 100, a length of 50 and 160
    // bytes pending, 154 go and 6 remain.
    pending.erase(0, head_end + 4 + left);
  } else {
    left -= have;
    pending.clear();
    while (left > 0) {
      // Asking for no more than is left keeps the read from running into a following answer.
      ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, left), 0);
      if (got <= 0) return false;
      left -= static_cast<std::size_t>(got);
    }
  }
  body_bytes = length;
  // An answer with another status is still read to its end, then reported as false, and the caller
  // drops the connection.
  return ok;
}

// Runs on one thread with one connection at a time, reconnecting after a failure. The deadline is
// checked only between requests, so one under way when it passes is finished and counted.
void drive(std::uint16_t port, const std::string& request, Clock::time_point until, Totals& totals) {
  int fd = -1;
  std::string pending;
  while (Clock::now() < until) {
    if (fd < 0) {
      fd = connect_loopback(port);
      // Leftover bytes of a former connection would be taken for the start of the new one's first
      // answer.
      pending.clear();
      if (fd < 0) {
        ++totals.failures;
        // The pause keeps a port that refuses connections from turning this into a busy loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
    }
    long body = 0;
    // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a SIGPIPE
    // that ends the process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
        !read_answer(fd, pending, body)) {
      ++totals.failures;
      ::close(fd);
      fd = -1;
      continue;
    }
    ++totals.requests;
    totals.bytes += body;
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: http_load <port> <path> <connections> <seconds>\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] + "\r\n\r\n";
  const int connections = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  Totals totals;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  // The threads hold references to request and totals, so both must outlive the joins below.
  for (int i = 0; i < connections; ++i) threads.emplace_back(drive, port, std::cref(request), until, std::ref(totals));
  for (auto& thread : threads) thread.join();
  // Taken after the joins, so the rates also cover the time of requests that ran past the
  // deadline.
  const double spent = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("{\"requests_per_s\":%.1f,\"bytes_per_s\":%.0f,\"failures\":%ld}\n", totals.requests / spent,
              totals.bytes / spent, totals.failures.load());
  return totals.requests > 0 ? 0 : 1;
}
