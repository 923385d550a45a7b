#pragma once
// Which mount a path lies on, judged from the kernel's list of mounts and never by touching the
// path: a hung mount must not hang the question of where it is.
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn {

// Mount points, as this process sees them.
struct MountTable {
  std::vector<std::string> points;
  // Each point by its composed (NFC) spelling: a path may name a mount point in the other Unicode
  // form, and a file system that takes both forms leads it into that mount all the same.
  std::unordered_map<std::string, std::string> by_form;
};

// The table as it is now: read again only after the kernel said the mounts changed. Just "/" when
// it cannot be read.
std::shared_ptr<const MountTable> current_mounts();
// A copy of the table as it is now.
MountTable read_mounts();

// The mount point of the mount `path` lies on: the longest mount point that holds it, compared
// component by component on the absolute path as written, in either Unicode form (links are not
// resolved).
std::string mount_of(const MountTable& mounts, const std::filesystem::path& path);
std::string mount_of(const std::filesystem::path& path);
// Whether `path` is itself a mount point (in either Unicode form).
bool is_mount_point(const MountTable& mounts, const std::filesystem::path& path);

}  // namespace vorn
