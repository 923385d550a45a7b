#pragma once
// Which mount a path lies on, judged from the kernel's list of mounts and never by touching the
// path: a hung mount must not hang the question of where it is.
#include <filesystem>
#include <string>
#include <vector>

namespace vorn {

// Mount points, as this process sees them.
struct MountTable {
  std::vector<std::string> points;
};

// Read from /proc/self/mountinfo; just "/" when it cannot be read.
MountTable read_mounts();

// The mount point of the mount `path` lies on: the longest mount point that holds it, compared
// component by component on the absolute path as written (links are not resolved).
std::string mount_of(const MountTable& mounts, const std::filesystem::path& path);

}  // namespace vorn
