#pragma once
// What the save tests write and look at: texts of a given size, and what identifies a file on disk;
// and the mount namespace of their own that their disks are mounted in.
#include "support/hung_mount.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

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

}  // namespace vorn::testing
