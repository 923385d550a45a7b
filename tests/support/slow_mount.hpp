#pragma once
// A real mount that is slow but healthy, made with the kernel's FUSE device as HungMount is (see
// there for the mount namespace it needs): every call answers, correctly, after a few seconds, and
// one large file is served at a share's rate. The kernel is told to keep nothing, so every stat,
// listing and read of the code under test really waits.
//
// Its root holds "notes.txt" (text, writable, and replaceable by a file a save makes beside it),
// "big.bin" (20,000,000 bytes of `big_byte(i)`, served at about 1 MB/s), "halts.txt" (100,000
// bytes of `halts_byte(i)`, whose reads past its first 65,536 bytes never answer: a disk that
// stopped in the middle of a file) and an empty folder "sub". Writes may take longer than other
// calls, find the disk full past a size, fail, or end the writing process (`SlowWrites`); like
// many shares, it cannot reserve room (fallocate).
#include "support/hung_mount.hpp"

#include <linux/fuse.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace vorn::testing {

inline char big_byte(std::uint64_t i) { return static_cast<char>((i * 2654435761u) >> 24); }
inline char halts_byte(std::uint64_t i) { return "slow text\n"[i % 10]; }

// How the files a save writes fare. Each write answers after `delay`, and one that would make its
// file longer than `room` finds the disk full. From the `fail_from`th write on (counted from 1; 0:
// never) every write fails. The `end_at`th call that changes something (a create, write, attribute
// change, flush to disk, rename or removal; 0: none) ends its caller with SIGKILL and is not carried out.
// Shares that lack a call answer `rename_error` to a rename and `create_error` to a new file (0: they
// work); with `times_now` every look-up gives every file the time it is asked at.
struct SlowWrites {
  std::chrono::milliseconds delay{0};
  std::uint64_t room = UINT64_MAX;
  std::size_t fail_from = 0;
  std::size_t end_at = 0;
  int rename_error = 0;
  int create_error = 0;
  bool times_now = false;
};

class SlowMount : public FuseMount {
 public:
  static constexpr std::uint64_t big_size = 20'000'000;
  static constexpr std::uint64_t halts_size = 100'000;
  static constexpr std::uint64_t halts_at = 65'536;

  // `delays` are used in turn, one per call; `rate` is the large file's bytes per second.
  SlowMount(std::filesystem::path at, std::string notes, std::vector<std::chrono::milliseconds> delays, std::uint64_t rate,
            SlowWrites writes = {})
      : FuseMount(std::move(at), "vorn-test-slow"), delays_(std::move(delays)), rate_(rate), writes_(writes) {
    files_[notes_node] = {std::move(notes), S_IFREG | 0644};
    names_["notes.txt"] = notes_node;
    start();
  }
  ~SlowMount() override { end(); }

 private:
  // Fixed nodes; the files written (notes.txt and any a save makes beside it) are numbered from `notes_node`.
  enum Node : std::uint64_t { root = FUSE_ROOT_ID, notes_node = 2, big = 3, sub = 4, halts = 5, first_made = 100 };

  struct Stored {
    std::string bytes;
    std::uint32_t mode;
  };

  struct Entry {
    const char* name;
    Node node;
  };
  static constexpr Entry entries[] = {{"big.bin", big}, {"sub", sub}, {"halts.txt", halts}};

  std::uint64_t node_named(const char* name) {
    for (const auto& e : entries)
      if (std::strcmp(name, e.name) == 0) return e.node;
    std::lock_guard hold(lock_);
    auto found = names_.find(name);
    return found == names_.end() ? 0 : found->second;
  }

  // Whether this call is the one that ends its caller; counts the calls that change something.
  bool ends_caller(const fuse_in_header& head) {
    std::lock_guard hold(lock_);
    if (++changes_ != writes_.end_at) return false;
    ::kill(static_cast<pid_t>(head.pid), SIGKILL);
    return true;
  }

  void reply_entry(std::uint64_t unique, std::uint64_t node, const fuse_open_out* opened = nullptr) {
    fuse_entry_out entry{};
    entry.nodeid = node;
    entry.generation = 1;
    entry.attr = attr_of(node);
    if (!opened) return reply(unique, 0, &entry, sizeof entry);
    char both[sizeof entry + sizeof *opened];
    std::memcpy(both, &entry, sizeof entry);
    std::memcpy(both + sizeof entry, opened, sizeof *opened);
    reply(unique, 0, both, sizeof both);
  }

  fuse_attr attr_of(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = 1;
    attr.blksize = 4096;
    attr.mtime = attr.ctime = attr.atime = writes_.times_now ? static_cast<std::uint64_t>(::time(nullptr)) : 1700000000;
    if (writes_.times_now) attr.mtimensec = attr.ctimensec = static_cast<std::uint32_t>(++ticks_ % 1'000'000'000);
    if (node == root || node == sub) {
      attr.mode = S_IFDIR | 0755;
      attr.nlink = 2;
    } else if (node == big || node == halts) {
      attr.mode = S_IFREG | 0644;
      attr.size = node == big ? big_size : halts_size;
    } else {
      std::lock_guard hold(lock_);
      const Stored& file = files_[node];
      attr.mode = file.mode;
      attr.size = file.bytes.size();
    }
    attr.blocks = (attr.size + 511) / 512;
    return attr;
  }

  void reply_attr(std::uint64_t unique, std::uint64_t node) {
    fuse_attr_out out{};
    out.attr = attr_of(node);  // valid for no time: every stat asks again
    reply(unique, 0, &out, sizeof out);
  }

  void reply_readdir(std::uint64_t unique, const fuse_read_in& in) {
    std::vector<char> out;
    std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint32_t>>> all = {
        {".", {root, std::uint32_t{DT_DIR}}}, {"..", {root, std::uint32_t{DT_DIR}}}};
    for (const auto& e : entries) all.push_back({e.name, {e.node, e.node == sub ? std::uint32_t{DT_DIR} : std::uint32_t{DT_REG}}});
    {
      std::lock_guard hold(lock_);
      for (const auto& [name, node] : names_) all.push_back({name, {node, std::uint32_t{DT_REG}}});
    }
    for (std::size_t i = in.offset; i < all.size(); ++i) {
      const auto& [name, what] = all[i];
      const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
      if (out.size() + size > in.size) break;
      std::vector<char> one(size, 0);
      fuse_dirent dirent{what.first, i + 1, static_cast<std::uint32_t>(name.size()), what.second};
      std::memcpy(one.data(), &dirent, FUSE_NAME_OFFSET);
      std::memcpy(one.data() + FUSE_NAME_OFFSET, name.data(), name.size());
      out.insert(out.end(), one.begin(), one.end());
    }
    reply(unique, 0, out.data(), out.size());
  }

  void reply_read(std::uint64_t unique, std::uint64_t node, const fuse_read_in& in) {
    std::string bytes;
    if (node == big) {
      for (std::uint64_t i = in.offset; i < big_size && i < in.offset + in.size; ++i) bytes += big_byte(i);
    } else if (node == halts) {
      for (std::uint64_t i = in.offset; i < halts_size && i < in.offset + in.size; ++i) bytes += halts_byte(i);
    } else {
      std::lock_guard hold(lock_);
      const std::string& stored = files_[node].bytes;
      if (in.offset < stored.size()) bytes = stored.substr(in.offset, in.size);
    }
    reply(unique, 0, bytes.data(), bytes.size());
  }

  void answer(fuse_in_header head, std::vector<char> body) {
    const char* in = body.data();
    if (head.opcode == FUSE_READ && head.nodeid == big) {
      // The large file comes at the share's rate, and only at it.
      fuse_read_in read{};
      std::memcpy(&read, in, sizeof read);
      std::this_thread::sleep_for(std::chrono::microseconds(read.size * 1'000'000ull / rate_));
      return reply_read(head.unique, head.nodeid, read);
    }
    std::this_thread::sleep_for(next_delay());
    switch (head.opcode) {
      case FUSE_LOOKUP: {
        const std::uint64_t node = head.nodeid == root ? node_named(in) : 0;
        if (!node) return reply(head.unique, ENOENT, nullptr, 0);
        return reply_entry(head.unique, node);
      }
      case FUSE_GETATTR: return reply_attr(head.unique, head.nodeid);
      case FUSE_SETATTR: {
        fuse_setattr_in set{};
        std::memcpy(&set, in, sizeof set);
        if (set.valid & (FATTR_SIZE | FATTR_MODE | FATTR_UID | FATTR_GID)) {
          if (ends_caller(head)) return reply(head.unique, EIO, nullptr, 0);
          std::lock_guard hold(lock_);
          auto file = files_.find(head.nodeid);
          if (file != files_.end() && (set.valid & FATTR_SIZE)) file->second.bytes.resize(set.size);
          if (file != files_.end() && (set.valid & FATTR_MODE)) file->second.mode = S_IFREG | (set.mode & 07777);
        }
        return reply_attr(head.unique, head.nodeid);
      }
      case FUSE_CREATE: {
        fuse_create_in create{};
        std::memcpy(&create, in, sizeof create);
        const char* name = in + sizeof create;
        if (head.nodeid != root) return reply(head.unique, EACCES, nullptr, 0);
        if (writes_.create_error) return reply(head.unique, writes_.create_error, nullptr, 0);
        if (ends_caller(head)) return reply(head.unique, EIO, nullptr, 0);
        std::uint64_t node;
        {
          std::lock_guard hold(lock_);
          if (names_.contains(name)) return reply(head.unique, EEXIST, nullptr, 0);
          node = next_node_++;
          files_[node] = {std::string(), S_IFREG | (create.mode & 07777)};
          names_[name] = node;
        }
        fuse_open_out open{};
        open.fh = node;
        open.open_flags = FOPEN_DIRECT_IO;
        return reply_entry(head.unique, node, &open);
      }
      case FUSE_RENAME:
      case FUSE_RENAME2: {
        const std::size_t fixed = head.opcode == FUSE_RENAME ? sizeof(fuse_rename_in) : sizeof(fuse_rename2_in);
        const std::string from = in + fixed;
        const std::string to = in + fixed + from.size() + 1;
        if (writes_.rename_error) return reply(head.unique, writes_.rename_error, nullptr, 0);
        if (ends_caller(head)) return reply(head.unique, EIO, nullptr, 0);
        std::lock_guard hold(lock_);
        auto moving = names_.find(from);
        if (moving == names_.end()) return reply(head.unique, ENOENT, nullptr, 0);
        const std::uint64_t node = moving->second;
        names_.erase(moving);
        names_[to] = node;
        return reply(head.unique, 0, nullptr, 0);
      }
      case FUSE_UNLINK: {
        if (ends_caller(head)) return reply(head.unique, EIO, nullptr, 0);
        std::lock_guard hold(lock_);
        return reply(head.unique, names_.erase(std::string(in)) ? 0 : ENOENT, nullptr, 0);
      }
      case FUSE_FSYNC:
      case FUSE_FSYNCDIR: return reply(head.unique, ends_caller(head) ? EIO : 0, nullptr, 0);
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out open{};
        open.fh = head.nodeid;
        open.open_flags = FOPEN_DIRECT_IO;  // nothing kept in the page cache either
        return reply(head.unique, 0, &open, sizeof open);
      }
      case FUSE_READDIR: {
        fuse_read_in read{};
        std::memcpy(&read, in, sizeof read);
        return reply_readdir(head.unique, read);
      }
      case FUSE_READ: {
        fuse_read_in read{};
        std::memcpy(&read, in, sizeof read);
        if (head.nodeid == halts && read.offset + read.size > halts_at) {
          if (read.offset >= halts_at) return;  // never answered
          read.size = static_cast<std::uint32_t>(halts_at - read.offset);
        }
        return reply_read(head.unique, head.nodeid, read);
      }
      case FUSE_WRITE: {
        fuse_write_in write{};
        std::memcpy(&write, in, sizeof write);
        if (head.nodeid == big || head.nodeid == halts) return reply(head.unique, EACCES, nullptr, 0);
        std::this_thread::sleep_for(writes_.delay);
        if (ends_caller(head)) return reply(head.unique, EIO, nullptr, 0);
        if (write.offset + write.size > writes_.room) return reply(head.unique, ENOSPC, nullptr, 0);
        {
          std::lock_guard hold(lock_);
          if (writes_.fail_from && ++writes_made_ >= writes_.fail_from) return reply(head.unique, EIO, nullptr, 0);
          std::string& stored = files_[head.nodeid].bytes;
          if (stored.size() < write.offset + write.size) stored.resize(write.offset + write.size);
          stored.replace(write.offset, write.size, in + sizeof write, write.size);
        }
        fuse_write_out out{};
        out.size = write.size;
        return reply(head.unique, 0, &out, sizeof out);
      }
      case FUSE_STATFS: return reply_statfs(head.unique);
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR: return reply(head.unique, 0, nullptr, 0);
      default: return reply(head.unique, ENOSYS, nullptr, 0);
    }
  }

  std::chrono::milliseconds next_delay() {
    std::lock_guard hold(lock_);
    return delays_.empty() ? std::chrono::milliseconds(0) : delays_[turn_++ % delays_.size()];
  }

  void serve() override {
    serve_each_on_its_own_thread([this](fuse_in_header head, std::vector<char> body) { answer(head, std::move(body)); });
  }

  std::mutex lock_;
  std::map<std::uint64_t, Stored> files_;
  std::map<std::string, std::uint64_t, std::less<>> names_;  // the root's entries for them
  std::uint64_t next_node_ = first_made;
  std::size_t changes_ = 0;
  std::atomic<std::uint32_t> ticks_{0};
  std::size_t writes_made_ = 0;
  std::vector<std::chrono::milliseconds> delays_;
  std::size_t turn_ = 0;
  std::uint64_t rate_;
  SlowWrites writes_;
};

}  // namespace vorn::testing
