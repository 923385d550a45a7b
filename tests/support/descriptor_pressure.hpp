#pragma once
// A loopback server starved of descriptors: this process may open only a few more, while a
// helper process keeps many connections to the server waiting in its listen queue. A server
// that retries a failed accept at once spins at full CPU here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace vorn::testing {

class DescriptorPressure {
 public:
  DescriptorPressure(std::uint16_t port, int connections) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(hold_) != 0) return;
    helper_ = ::fork();
    if (helper_ == 0) {
      ::close(ready[0]);
      ::close(hold_[1]);
      for (int i = 0; i < connections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      }
      char done = 1;
      (void)::write(ready[1], &done, 1);
      (void)::read(hold_[0], &done, 1);  // until the test lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold_[0]);
    char done = 0;
    (void)::read(ready[0], &done, 1);
    ::close(ready[0]);
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest_open_descriptor() + 4);
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~DescriptorPressure() {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    ::close(hold_[1]);
    if (helper_ > 0) ::waitpid(helper_, nullptr, 0);
  }
  DescriptorPressure(const DescriptorPressure&) = delete;
  DescriptorPressure& operator=(const DescriptorPressure&) = delete;

  // CPU time this process spends while nothing happens but the server's attempts to accept.
  static std::chrono::milliseconds cpu_while_idle(std::chrono::milliseconds period) {
    const auto before = cpu_time();
    std::this_thread::sleep_for(period);
    return std::chrono::duration_cast<std::chrono::milliseconds>(cpu_time() - before);
  }

 private:
  static int highest_open_descriptor() {
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    return highest;
  }
  static std::chrono::microseconds cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  }

  pid_t helper_ = -1;
  int hold_[2] = {-1, -1};
  rlimit saved_{};
};

}  // namespace vorn::testing
