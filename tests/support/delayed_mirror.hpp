/*
 * Shows a source folder at a mount point and makes each counted call on it wait before it is
 * answered. The constructor mounts, prepares the node table and the shared counter, then forks a
 * server, so the order of those steps matters. In the server each such request gets its own
 * thread, which sleeps, counts the call, does the matching system call on the source folder and
 * replies. A lookup gives a path its node number, and later requests name the file by that number
 * alone. After the fork the test and the server share only the counter.
 */
#pragma once
// A real folder shown through a FUSE mount (see hung_mount.hpp for the namespace it needs) whose
// every call answers correctly after a delay: a slow share or a disk that is busy but healthy.
// Lookups, attributes, listings, links, reads, and writes to existing files pass through to the
// folder; the kernel is told to keep nothing, so every call of the code under test (and of the
// programs it runs, such as git) really waits. `calls` counts the calls answered.
#include "support/hung_mount.hpp"

#include <linux/fuse.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace vorn::testing {

class DelayedMirror : public FuseMount {
 public:
  // `delays` are used in turn, one per call.
  DelayedMirror(std::filesystem::path at, std::filesystem::path source, std::vector<std::chrono::milliseconds> delays)
      : FuseMount(std::move(at), "vorn-test-delayed"), delays_(std::move(delays)) {
    // The kernel names the root by this fixed number without ever looking it up, so the entry must
    // exist before the first request.
    paths_[FUSE_ROOT_ID] = std::move(source);
    // Shared with the server process, so that the test can read it.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    calls_ = new (shared) std::atomic<std::uint64_t>(0);
    // Forks, so everything the server needs must be set by now. It also calls the virtual serve(),
    // which is why this class starts the server and not the base constructor.
    start();
  }
  // The base destructor does not stop the server, so this must. After an earlier end() it finds
  // nothing left to do.
  ~DelayedMirror() override { end(); }

  std::uint64_t calls() const { return calls_->load(); }

 private:
  // Returns a copy, so the lock is free again before the slow file call. An unknown node gives an
  // empty path, on which the system calls fail with ENOENT.
  std::filesystem::path path_of(std::uint64_t node) {
    std::lock_guard hold(lock_);
    auto found = paths_.find(node);
    return found == paths_.end() ? std::filesystem::path() : found->second;
  }

  // The same path always gets the same number, and entries are never dropped, because forget
  // requests are discarded before they reach answer(). The first path looked up gets 2, the next
  // new one 3.
  std::uint64_t node_of(const std::filesystem::path& path) {
    std::lock_guard hold(lock_);
    for (const auto& [node, known] : paths_)
      if (known == path) return node;
    paths_[next_node_] = path;
    return next_node_++;
  }

  static fuse_attr attr_of(const struct stat& st, std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.size = static_cast<std::uint64_t>(st.st_size);
    attr.blocks = static_cast<std::uint64_t>(st.st_blocks);
    attr.atime = static_cast<std::uint64_t>(st.st_atime);
    attr.mtime = static_cast<std::uint64_t>(st.st_mtime);
    attr.ctime = static_cast<std::uint64_t>(st.st_ctime);
    attr.mode = st.st_mode;
    attr.nlink = static_cast<std::uint32_t>(st.st_nlink);
    attr.blksize = 4096;
    return attr;
  }

  void reply_attr(std::uint64_t unique, std::uint64_t node) {
    struct stat st{};
    if (::lstat(path_of(node).c_str(), &st) != 0) return reply(unique, errno, nullptr, 0);
    fuse_attr_out out{};
    out.attr = attr_of(st, node);  // valid for no time: every stat asks again
    reply(unique, 0, &out, sizeof out);
  }

  void reply_readdir(std::uint64_t unique, std::uint64_t node, const fuse_read_in& in) {
    std::vector<std::pair<std::string, std::uint32_t>> all = {{".", DT_DIR}, {"..", DT_DIR}};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_of(node), error))
      all.push_back({entry.path().filename().string(), entry.is_directory(error) ? std::uint32_t{DT_DIR} : std::uint32_t{DT_REG}});
    // The kernel resumes a listing by position, and the iterator promises no order, so a fixed
    // order keeps positions meaningful between calls. The first two entries stay in front.
    std::sort(all.begin() + 2, all.end());
    std::vector<char> out;
    for (std::size_t i = in.offset; i < all.size(); ++i) {
      const auto& [name, type] = all[i];
      // Records are padded to 8 bytes: a 9-letter name after the 24-byte head makes 33, rounded up
      // to 40.
      const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
      // Only whole records may be sent. The rest follow in the next call, and an empty reply tells
      // the kernel that the listing is over.
      if (out.size() + size > in.size) break;
      std::vector<char> one(size, 0);
      // The second field is where to resume: entry 2 carries 3, so a call after it starts at
      // all[3].
      fuse_dirent dirent{i + 100, i + 1, static_cast<std::uint32_t>(name.size()), type};
      std::memcpy(one.data(), &dirent, FUSE_NAME_OFFSET);
      std::memcpy(one.data() + FUSE_NAME_OFFSET, name.data(), name.size());
      out.insert(out.end(), one.begin(), one.end());
    }
    reply(unique, 0, out.data(), out.size());
  }

  void answer(fuse_in_header head, std::vector<char> body) {
    const char* in = body.data();
    std::this_thread::sleep_for(next_delay());
    // Counted before the reply is written, so a caller that has its answer finds its own call
    // included. Calls that fail count too; start-up, forget, interrupt and flush requests never
    // get here.
    calls_->fetch_add(1);
    switch (head.opcode) {
      case FUSE_LOOKUP: {
        const auto path = path_of(head.nodeid) / in;
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) return reply(head.unique, errno, nullptr, 0);
        fuse_entry_out entry{};
        entry.nodeid = node_of(path);
        entry.generation = 1;
        entry.attr = attr_of(st, entry.nodeid);
        return reply(head.unique, 0, &entry, sizeof entry);
      }
      case FUSE_GETATTR: return reply_attr(head.unique, head.nodeid);
      case FUSE_SETATTR: {
        fuse_setattr_in set{};
        std::memcpy(&set, in, sizeof set);
        if ((set.valid & FATTR_SIZE) && ::truncate(path_of(head.nodeid).c_str(), static_cast<off_t>(set.size)) != 0)
          return reply(head.unique, errno, nullptr, 0);
        return reply_attr(head.unique, head.nodeid);
      }
      case FUSE_READLINK: {
        char target[4096];
        const ssize_t n = ::readlink(path_of(head.nodeid).c_str(), target, sizeof target);
        if (n < 0) return reply(head.unique, errno, nullptr, 0);
        return reply(head.unique, 0, target, static_cast<std::size_t>(n));
      }
      case FUSE_OPEN: {
        fuse_open_in request{};
        std::memcpy(&request, in, sizeof request);
        const int access = static_cast<int>(request.flags) & O_ACCMODE;
        // Creation and append flags are left out. With O_APPEND, Linux would make pwrite ignore
        // the offset the kernel sends.
        const int fd = ::open(path_of(head.nodeid).c_str(), access | O_CLOEXEC | (static_cast<int>(request.flags) & O_TRUNC));
        if (fd < 0) return reply(head.unique, errno, nullptr, 0);
        fuse_open_out open{};
        // The server's own descriptor serves as the handle; reads and writes bring it back until
        // the release closes it.
        open.fh = static_cast<std::uint64_t>(fd);
        open.open_flags = FOPEN_DIRECT_IO;  // nothing kept in the page cache either
        return reply(head.unique, 0, &open, sizeof open);
      }
      // Nothing is opened, since each listing goes by node number, so FUSE_RELEASEDIR has nothing
      // to free.
      case FUSE_OPENDIR: {
        fuse_open_out open{};
        return reply(head.unique, 0, &open, sizeof open);
      }
      case FUSE_READDIR: {
        fuse_read_in read{};
        std::memcpy(&read, in, sizeof read);
        return reply_readdir(head.unique, head.nodeid, read);
      }
      case FUSE_READ: {
        fuse_read_in read{};
        std::memcpy(&read, in, sizeof read);
        std::vector<char> bytes(read.size);
        // Takes the offset with the call, so threads reading through one descriptor do not move
        // each other's position. A result of 0 tells the reader the file has ended.
        const ssize_t n = ::pread(static_cast<int>(read.fh), bytes.data(), bytes.size(), static_cast<off_t>(read.offset));
        if (n < 0) return reply(head.unique, errno, nullptr, 0);
        return reply(head.unique, 0, bytes.data(), static_cast<std::size_t>(n));
      }
      case FUSE_WRITE: {
        fuse_write_in write{};
        std::memcpy(&write, in, sizeof write);
        // The data follows directly after the request struct in the body.
        const ssize_t n = ::pwrite(static_cast<int>(write.fh), in + sizeof write, write.size, static_cast<off_t>(write.offset));
        if (n < 0) return reply(head.unique, errno, nullptr, 0);
        fuse_write_out out{};
        out.size = static_cast<std::uint32_t>(n);
        return reply(head.unique, 0, &out, sizeof out);
      }
      case FUSE_STATFS: return reply_statfs(head.unique);
      case FUSE_ACCESS: return reply(head.unique, 0, nullptr, 0);
      case FUSE_RELEASE: {
        fuse_release_in release{};
        std::memcpy(&release, in, sizeof release);
        ::close(static_cast<int>(release.fh));
        return reply(head.unique, 0, nullptr, 0);
      }
      case FUSE_RELEASEDIR: return reply(head.unique, 0, nullptr, 0);
      default: return reply(head.unique, ENOSYS, nullptr, 0);
    }
  }

  std::chrono::milliseconds next_delay() {
    std::lock_guard hold(lock_);
    // With delays of 5 and 50 ms, calls wait 5, 50, 5 and so on, in the order their threads get
    // the lock. An empty list must be caught first, as the remainder by zero is undefined.
    return delays_.empty() ? std::chrono::milliseconds(0) : delays_[turn_++ % delays_.size()];
  }

  void serve() override {
    serve_each_on_its_own_thread([this](fuse_in_header head, std::vector<char> body) { answer(head, std::move(body)); });
  }

  // Guards paths_, next_node_ and turn_ among the request threads. It is never held during a sleep
  // or a file call, so delays of simultaneous calls overlap.
  std::mutex lock_;
  std::map<std::uint64_t, std::filesystem::path> paths_;
  std::uint64_t next_node_ = FUSE_ROOT_ID + 1;
  std::vector<std::chrono::milliseconds> delays_;
  std::size_t turn_ = 0;
  std::atomic<std::uint64_t>* calls_ = nullptr;
};

}  // namespace vorn::testing
