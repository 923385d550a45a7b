#pragma once
// What the save tests write and look at: texts of a given size, and what identifies a file on disk;
// and the mount namespace of their own that their disks are mounted in.
#include "support/hung_mount.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::testing {

// Set before main, while the process has one thread: mounts made here die with the process. Empty
// when the process has mounts of its own; why not otherwise.
inline const std::string private_mounts = ::geteuid() == 0 ? enter_private_mounts() : "mounting needs root";

// Lines of text, `size` bytes in all, different for each `seed`.
inline std::string lines(std::size_t size, char seed) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of " + seed + "\n";
  text.resize(size - 1);
  return text + "\n";
}

// A replacement changes the inode; a save in place keeps it, its other names and its mode.
struct Identity {
  ino_t inode;
  nlink_t links;
  mode_t mode;
  uid_t owner;
  bool operator==(const Identity&) const = default;
};

inline Identity identity_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, info.st_nlink, info.st_mode, info.st_uid};
}

// Fills the disk holding `folder` to the last byte with one file, then frees `spare` bytes of it.
inline void fill_leaving(const std::filesystem::path& folder, std::size_t spare) {
  const std::filesystem::path filler = folder / "filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  off_t size = 0;
  for (ssize_t put; (put = ::write(fd, block.data(), block.size())) > 0;) size += put;
  ASSERT_EQ(errno, ENOSPC);
  ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(spare)), 0);
  ::close(fd);
}

// A disk of `kind` mounted at `at`; its size is a few MiB. Empty when it is there, else why not.
inline std::string mount_small_disk(const std::string& kind, const std::filesystem::path& at) {
  std::filesystem::create_directories(at);
  if (kind == "tmpfs")
    return ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") == 0 ? "" : std::strerror(errno);
  const std::filesystem::path image = at.string() + ".img";
  const std::string make = "truncate -s 4M '" + image.string() + "' && mkfs.ext4 -q -F -m 0 -b 4096 '" + image.string() +
                           "' && mount -o loop '" + image.string() + "' '" + at.string() + "'";
  const std::string command = "PATH=\"$PATH:/usr/sbin:/sbin\" sh -c \"" + make + "\" >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? "" : "mkfs.ext4 or a loop mount failed";
}

}  // namespace vorn::testing
