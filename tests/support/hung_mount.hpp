#pragma once
// Real mounts that stop answering, made with the kernel's FUSE device and a few lines of its
// protocol (no library): the system calls of the code under test block inside the kernel exactly
// as on a stalled network or FUSE disk. Needs root (tests run as root) and /dev/fuse.
//
// A test that mounts one first moves its process into a mount namespace of its own
// (`enter_private_mounts`, before any thread starts), so that no mount outlives the process even
// when it is killed by a time limit. The server is a child process, the only holder of the mount's
// device, and dies with the thread that made it: its end aborts the connection, which lets every
// call hung on the mount return. (A server inside the test process could never end: a call whose
// request the server already read waits for its answer even through SIGKILL.)
#include <linux/fuse.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <unistd.h>

namespace vorn::testing {

// Empty when the process now has mounts of its own; the reason otherwise.
inline std::string enter_private_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string("private /: ") + std::strerror(errno);
  return {};
}

enum class HungKind {
  // The server answers start-up and nothing after: a mount whose server is gone (every open,
  // stat, listing and read of it hangs).
  dead,
  // Answers what it takes to reach two files, and never the call that would use them: opening
  // the mount's root works but its attributes (getattr), its listing (readdir) and its statfs
  // never come; "slow.txt" opens but a read of it never comes back; "stuck.txt" never opens.
  hostile,
};

// A FUSE mount served by a child process of its own (see above). A kind of mount says how it
// answers in `serve`, and calls `start` at the end of its own constructor.
class FuseMount {
 public:
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;
  virtual ~FuseMount() = default;

  const std::string& problem() const { return problem_; }
  const std::filesystem::path& path() const { return at_; }

  // Ends the server, which aborts the connection: every call hung on the mount returns an error.
  void end() {
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
      server_ = -1;
    }
    if (device_ >= 0) ::close(device_);
    device_ = -1;
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 protected:
  FuseMount(std::filesystem::path at, const std::string& type) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device_ < 0) {
      problem_ = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    const std::string options = "fd=" + std::to_string(device_) + ",rootmode=40755,user_id=0,group_id=0,allow_other";
    if (::mount(type.c_str(), at_.c_str(), ("fuse." + type).c_str(), MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      problem_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }

  // Forks the server; the kind's own members must be ready.
  void start() {
    if (!mounted_) return;
    server_ = ::fork();
    if (server_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      serve();
      ::_exit(0);
    }
    ::close(device_);
    device_ = -1;
  }

  // In the server: answers requests until the device goes away.
  virtual void serve() = 0;

  void reply(std::uint64_t unique, int error, const void* body, std::size_t size) {
    std::vector<char> out(sizeof(fuse_out_header) + size);
    fuse_out_header head{static_cast<std::uint32_t>(out.size()), -error, unique};
    std::memcpy(out.data(), &head, sizeof head);
    if (size) std::memcpy(out.data() + sizeof head, body, size);
    (void)!::write(device_, out.data(), out.size());
  }

  void reply_init(std::uint64_t unique) {
    fuse_init_out init{};
    init.major = FUSE_KERNEL_VERSION;
    init.minor = FUSE_KERNEL_MINOR_VERSION;
    init.max_readahead = 65536;
    init.max_write = 65536;
    init.max_background = 16;
    init.congestion_threshold = 12;
    init.time_gran = 1;
    reply(unique, 0, &init, sizeof init);
  }

  void reply_statfs(std::uint64_t unique) {
    fuse_statfs_out out{};
    out.st.bsize = out.st.frsize = 4096;
    out.st.namelen = 255;
    reply(unique, 0, &out, sizeof out);
  }

  // Answers the calls the kernel needs at once here and every other on a thread of its own, so a
  // slow disk still answers several calls at once; `answer` gets the call and its body, NUL-ended.
  template <typename Answer>
  void serve_each_on_its_own_thread(Answer answer) {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024);
    fuse_in_header head;
    std::size_t size = 0;
    while (next_request(buffer, head, size)) {
      std::vector<char> body(buffer.data() + sizeof head, buffer.data() + size);
      body.push_back('\0');
      switch (head.opcode) {
        case FUSE_INIT: reply_init(head.unique); continue;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT: continue;
        case FUSE_FLUSH: reply(head.unique, ENOSYS, nullptr, 0); continue;
        default: break;
      }
      std::thread([answer, head, body = std::move(body)]() mutable { answer(head, std::move(body)); }).detach();
    }
  }

  // The next request, its body after the header; false once the device went away.
  bool next_request(std::vector<char>& buffer, fuse_in_header& head, std::size_t& size) {
    while (true) {
      const ssize_t n = ::read(device_, buffer.data(), buffer.size());
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
        return false;
      }
      std::memcpy(&head, buffer.data(), sizeof head);
      size = static_cast<std::size_t>(n);
      return true;
    }
  }

  std::filesystem::path at_;
  int device_ = -1;
  bool mounted_ = false;
  std::string problem_;
  pid_t server_ = -1;
};

class HungMount : public FuseMount {
 public:
  HungMount(std::filesystem::path at, HungKind kind) : FuseMount(std::move(at), "vorn-test-hung"), kind_(kind) { start(); }
  ~HungMount() override { end(); }

 private:
  static constexpr std::uint64_t slow_node = 2, stuck_node = 3;

  void reply_entry(std::uint64_t unique, std::uint64_t node) {
    fuse_entry_out entry{};
    entry.nodeid = node;
    entry.generation = 1;
    entry.entry_valid = entry.attr_valid = 3600;  // so that nothing asks again: the call that hangs is the one meant
    entry.attr.ino = node;
    entry.attr.mode = S_IFREG | 0644;
    entry.attr.nlink = 1;
    entry.attr.size = 100;
    entry.attr.blksize = 4096;
    reply(unique, 0, &entry, sizeof entry);
  }

  // Answers a request, or leaves it unanswered for ever (its caller hangs).
  void answer(const fuse_in_header& head, const char* body) {
    switch (head.opcode) {
      case FUSE_INIT:
        reply_init(head.unique);
        return;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        return;  // never answered by anyone
      case FUSE_FLUSH:
        reply(head.unique, ENOSYS, nullptr, 0);  // so that closing a file never waits
        return;
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
        reply(head.unique, 0, nullptr, 0);
        return;
      default:
        break;
    }
    if (kind_ == HungKind::dead) return;
    if (head.opcode == FUSE_LOOKUP && head.nodeid == FUSE_ROOT_ID) {
      if (std::strcmp(body, "slow.txt") == 0) return reply_entry(head.unique, slow_node);
      if (std::strcmp(body, "stuck.txt") == 0) return reply_entry(head.unique, stuck_node);
      return;
    }
    if ((head.opcode == FUSE_OPENDIR && head.nodeid == FUSE_ROOT_ID) || (head.opcode == FUSE_OPEN && head.nodeid == slow_node)) {
      fuse_open_out open{};
      open.fh = head.nodeid;
      reply(head.unique, 0, &open, sizeof open);
    }
    // Anything else (getattr, readdir, statfs, read, the open of stuck.txt) is never answered.
  }

  void serve() override {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024);
    fuse_in_header head;
    std::size_t size = 0;
    while (next_request(buffer, head, size)) {
      answer(head, buffer.data() + sizeof head);
      // The dead kind stops reading once started: its requests stay queued in the kernel.
      if (kind_ == HungKind::dead && head.opcode == FUSE_INIT)
        while (true) ::pause();
    }
  }

  HungKind kind_;
};

}  // namespace vorn::testing
