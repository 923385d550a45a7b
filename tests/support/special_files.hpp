#pragma once
// What a person's folder holds besides files and folders.
//
// A person's process waiting to write into a named pipe, as `yes > pipe` does: blocked in open
// until a reader comes, then writing for ever. Whoever opens the pipe for reading lets it go on,
// and closing the pipe again kills it (SIGPIPE): a pipe that is only looked at leaves it waiting.
#include "support/fixtures.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>

namespace vorn::testing {

class WaitingWriter {
 public:
  explicit WaitingWriter(const std::filesystem::path& pipe) {
    std::filesystem::create_directories(pipe.parent_path());
    if (::mkfifo(pipe.c_str(), 0644) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      const int fd = ::open(pipe.c_str(), O_WRONLY);
      if (fd < 0) ::_exit(1);
      while (::write(fd, "y\n", 2) > 0) {
      }
      ::_exit(2);
    }
  }
  ~WaitingWriter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  WaitingWriter(const WaitingWriter&) = delete;
  WaitingWriter& operator=(const WaitingWriter&) = delete;

  // Still asleep in its open: not woken by a reader, not gone. A woken process reads as running
  // at once, before it is ever placed on a processor, so this does not depend on timing.
  bool waiting() const {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
      pid_ = -1;  // gone, and reaped
      return false;
    }
    std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
    long number = -1;
    return static_cast<bool>(in >> number) && number == SYS_openat;
  }
  // Once it has reached its open: only then can a reader be told apart from none.
  bool started() const { return eventually([&] { return waiting(); }); }

 private:
  mutable pid_t pid_ = -1;
};

// A listening Unix socket at `path`, closed when the object goes.
class BoundSocket {
 public:
  explicit BoundSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
  }
  ~BoundSocket() { ::close(fd_); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

 private:
  int fd_;
};

}  // namespace vorn::testing
