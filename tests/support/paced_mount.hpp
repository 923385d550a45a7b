#pragma once
// A real mount that answers every call correctly but at a disk's pace, made with the kernel's FUSE
// device as HungMount is (see there for the mount namespace it needs). The kernel is told to keep
// nothing, so every look-up, stat, listing and read of the code under test really waits.
//
// Its root holds six folders "copy1" to "copy6", copies of one document tree: "notes.txt" (listed
// first, holding `paced_word`) and `pages` files "page000.txt"... of plain text after it; every call
// on them answers after `delay`. Beside them, "trickle.txt" (`trickle_size` bytes of
// `trickle_byte(i)`) is served one byte per read, each after `trickle_every`: a disk that answers,
// but a byte at a time. A read of "stuck.txt" never answers, until the mount ends.
#include "support/hung_mount.hpp"

#include <linux/fuse.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace vorn::testing {

inline constexpr const char* paced_word = "zlib";
inline char trickle_byte(std::uint64_t i) { return "a byte at a time\n"[i % 17]; }

class PacedMount : public FuseMount {
 public:
  static constexpr int copies = 6;
  static constexpr std::uint64_t trickle_size = 100'000;

  PacedMount(std::filesystem::path at, std::chrono::milliseconds delay, int pages, std::chrono::milliseconds trickle_every)
      : FuseMount(std::move(at), "vorn-test-paced"), delay_(delay), pages_(pages), trickle_every_(trickle_every) {
    start();
  }
  ~PacedMount() override { end(); }

 private:
  // Nodes: the root, the trickling file, folder k (1 to 6) as 10 + k, and its file i (0 for the
  // notes, 1 + n for page n) as 1000 * k + i.
  static constexpr std::uint64_t trickle_node = 2, stuck_node = 3;
  static bool is_folder(std::uint64_t node) { return node == FUSE_ROOT_ID || (node > 10 && node <= 10 + copies); }

  std::string text_of(std::uint64_t node) const {
    if (node % 1000 == 0) return std::string("Notes on compression: this build links ") + paced_word + " statically.\n";
    return std::string(2000, 'x') + "\nnothing to see on this page\n";
  }
  std::uint64_t size_of(std::uint64_t node) const { return node == trickle_node ? trickle_size : text_of(node).size(); }

  // Each folder's entries in listing order, with their nodes.
  std::vector<std::pair<std::string, std::uint64_t>> entries_of(std::uint64_t folder) const {
    std::vector<std::pair<std::string, std::uint64_t>> all;
    if (folder == FUSE_ROOT_ID) {
      for (int k = 1; k <= copies; ++k) all.push_back({"copy" + std::to_string(k), 10 + k});
      all.push_back({"trickle.txt", trickle_node});
      all.push_back({"stuck.txt", stuck_node});
      return all;
    }
    const std::uint64_t base = 1000 * (folder - 10);
    all.push_back({"notes.txt", base});
    char name[32];
    for (int n = 0; n < pages_; ++n) {
      std::snprintf(name, sizeof name, "page%03d.txt", n);
      all.push_back({name, base + 1 + n});
    }
    return all;
  }

  fuse_attr attr_of(std::uint64_t node) const {
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = 1;
    attr.blksize = 4096;
    attr.mtime = attr.ctime = attr.atime = 1700000000;
    if (is_folder(node)) {
      attr.mode = S_IFDIR | 0755;
      attr.nlink = 2;
    } else {
      attr.mode = S_IFREG | 0644;
      attr.size = size_of(node);
    }
    attr.blocks = (attr.size + 511) / 512;
    return attr;
  }

  void reply_readdir(std::uint64_t unique, std::uint64_t folder, const fuse_read_in& in) {
    auto all = entries_of(folder);
    all.insert(all.begin(), {{".", folder}, {"..", FUSE_ROOT_ID}});
    std::vector<char> out;
    for (std::size_t i = in.offset; i < all.size(); ++i) {
      const auto& [name, node] = all[i];
      const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
      if (out.size() + size > in.size) break;
      std::vector<char> one(size, 0);
      fuse_dirent dirent{node, i + 1, static_cast<std::uint32_t>(name.size()), is_folder(node) ? std::uint32_t{DT_DIR} : std::uint32_t{DT_REG}};
      std::memcpy(one.data(), &dirent, FUSE_NAME_OFFSET);
      std::memcpy(one.data() + FUSE_NAME_OFFSET, name.data(), name.size());
      out.insert(out.end(), one.begin(), one.end());
    }
    reply(unique, 0, out.data(), out.size());
  }

  void reply_read(std::uint64_t unique, std::uint64_t node, const fuse_read_in& in) {
    std::string bytes;
    if (node == trickle_node) {
      if (in.offset < trickle_size) bytes = trickle_byte(in.offset);
    } else {
      const std::string text = text_of(node);
      if (in.offset < text.size()) bytes = text.substr(in.offset, in.size);
    }
    reply(unique, 0, bytes.data(), bytes.size());
  }

  void answer(fuse_in_header head, std::vector<char> body) {
    const char* in = body.data();
    if (head.opcode == FUSE_READ && head.nodeid == stuck_node) return;  // never answered
    const bool trickles = head.opcode == FUSE_READ && head.nodeid == trickle_node;
    std::this_thread::sleep_for(trickles ? trickle_every_ : delay_);
    switch (head.opcode) {
      case FUSE_LOOKUP: {
        if (!is_folder(head.nodeid)) return reply(head.unique, ENOTDIR, nullptr, 0);
        for (const auto& [name, node] : entries_of(head.nodeid))
          if (name == in) {
            fuse_entry_out entry{};
            entry.nodeid = node;
            entry.generation = 1;
            entry.attr = attr_of(node);  // valid for no time: every look-up asks again
            return reply(head.unique, 0, &entry, sizeof entry);
          }
        return reply(head.unique, ENOENT, nullptr, 0);
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = attr_of(head.nodeid);
        return reply(head.unique, 0, &out, sizeof out);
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
        return reply_readdir(head.unique, head.nodeid, read);
      }
      case FUSE_READ: {
        fuse_read_in read{};
        std::memcpy(&read, in, sizeof read);
        return reply_read(head.unique, head.nodeid, read);
      }
      case FUSE_STATFS: return reply_statfs(head.unique);
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR: return reply(head.unique, 0, nullptr, 0);
      default: return reply(head.unique, ENOSYS, nullptr, 0);
    }
  }

  void serve() override {
    serve_each_on_its_own_thread([this](fuse_in_header head, std::vector<char> body) { answer(head, std::move(body)); });
  }

  std::chrono::milliseconds delay_;
  int pages_;
  std::chrono::milliseconds trickle_every_;
};

}  // namespace vorn::testing
