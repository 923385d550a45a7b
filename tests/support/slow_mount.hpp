#pragma once
// A real mount that is slow but healthy, made with the kernel's FUSE device as HungMount is (see
// there for the mount namespace it needs): every call answers, correctly, after a few seconds, and
// one large file is served at a share's rate. The kernel is told to keep nothing, so every stat,
// listing and read of the code under test really waits.
//
// Its root holds "notes.txt" (text, writable in place), "big.bin" (20,000,000 bytes of
// `big_byte(i)`, served at about 1 MB/s), "halts.txt" (100,000 bytes of `halts_byte(i)`, whose
// reads past its first 65,536 bytes never answer: a disk that stopped in the middle of a file) and
// an empty folder "sub". Writes to "notes.txt" may take longer than other calls, and may find the
// disk full past a size (`SlowWrites`); like many shares, it cannot reserve room (fallocate).
#include "support/hung_mount.hpp"

#include <linux/fuse.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace vorn::testing {

inline char big_byte(std::uint64_t i) { return static_cast<char>((i * 2654435761u) >> 24); }
inline char halts_byte(std::uint64_t i) { return "slow text\n"[i % 10]; }

// How writes to "notes.txt" go: each one answers after `delay`, and one that would make the file
// longer than `room` finds the disk full.
struct SlowWrites {
  std::chrono::milliseconds delay{0};
  std::uint64_t room = UINT64_MAX;
};

class SlowMount : public FuseMount {
 public:
  static constexpr std::uint64_t big_size = 20'000'000;
  static constexpr std::uint64_t halts_size = 100'000;
  static constexpr std::uint64_t halts_at = 65'536;

  // `delays` are used in turn, one per call; `rate` is the large file's bytes per second.
  SlowMount(std::filesystem::path at, std::string notes, std::vector<std::chrono::milliseconds> delays, std::uint64_t rate,
            SlowWrites writes = {})
      : FuseMount(std::move(at), "vorn-test-slow"), notes_(std::move(notes)), delays_(std::move(delays)), rate_(rate), writes_(writes) {
    start();
  }
  ~SlowMount() override { end(); }

 private:
  enum Node : std::uint64_t { root = FUSE_ROOT_ID, notes = 2, big = 3, sub = 4, halts = 5 };

  struct Entry {
    const char* name;
    Node node;
  };
  static constexpr Entry entries[] = {{"notes.txt", notes}, {"big.bin", big}, {"sub", sub}, {"halts.txt", halts}};

  fuse_attr attr_of(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = 1;
    attr.blksize = 4096;
    attr.mtime = attr.ctime = attr.atime = 1700000000;
    if (node == root || node == sub) {
      attr.mode = S_IFDIR | 0755;
      attr.nlink = 2;
    } else {
      attr.mode = S_IFREG | 0644;
      std::lock_guard hold(lock_);
      attr.size = node == big ? big_size : node == halts ? halts_size : notes_.size();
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
      if (in.offset < notes_.size()) bytes = notes_.substr(in.offset, in.size);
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
        for (const auto& e : entries)
          if (head.nodeid == root && std::strcmp(in, e.name) == 0) {
            fuse_entry_out entry{};
            entry.nodeid = e.node;
            entry.generation = 1;
            entry.attr = attr_of(e.node);
            return reply(head.unique, 0, &entry, sizeof entry);
          }
        return reply(head.unique, ENOENT, nullptr, 0);
      }
      case FUSE_GETATTR: return reply_attr(head.unique, head.nodeid);
      case FUSE_SETATTR: {
        fuse_setattr_in set{};
        std::memcpy(&set, in, sizeof set);
        if ((set.valid & FATTR_SIZE) && head.nodeid == notes) {
          std::lock_guard hold(lock_);
          notes_.resize(set.size);
        }
        return reply_attr(head.unique, head.nodeid);
      }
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
        if (head.nodeid != notes) return reply(head.unique, EACCES, nullptr, 0);
        std::this_thread::sleep_for(writes_.delay);
        if (write.offset + write.size > writes_.room) return reply(head.unique, ENOSPC, nullptr, 0);
        {
          std::lock_guard hold(lock_);
          if (notes_.size() < write.offset + write.size) notes_.resize(write.offset + write.size);
          notes_.replace(write.offset, write.size, in + sizeof write, write.size);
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
  std::string notes_;
  std::vector<std::chrono::milliseconds> delays_;
  std::size_t turn_ = 0;
  std::uint64_t rate_;
  SlowWrites writes_;
};

}  // namespace vorn::testing
