#include "workspace/save_route.hpp"

#include "platform/process_table.hpp"

#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vorn {
namespace {

// Enough to look through every descriptor of an ordinary desktop; a larger table is not read to
// the end on every save, and the file is then saved in place, as if held.
constexpr std::size_t most_descriptors = 50'000;

// Whether a new file can be given this one's owner and group.
bool owner_can_be_given(const struct stat& info) {
  if (::geteuid() == 0) return true;
  if (info.st_uid != ::geteuid()) return false;
  if (info.st_gid == ::getegid()) return true;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return count >= 0 && std::ranges::find(groups.begin(), groups.begin() + count, info.st_gid) != groups.begin() + count;
}

bool folder_takes_a_copy(int folder) { return ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0; }

// Room for the new text beside the old, with a block to spare for the folder's entry.
bool room_for_a_copy(int folder, std::size_t new_size) {
  struct statvfs disk {};
  if (::fstatvfs(folder, &disk) != 0) return false;
  const unsigned long long block = disk.f_frsize ? disk.f_frsize : disk.f_bsize;
  // A share that answers no room at all usually keeps no count: the copy's own writes will tell.
  if (disk.f_blocks == 0) return true;
  return static_cast<unsigned long long>(disk.f_bavail) * block >= new_size + 2 * block;
}

bool held_by_another_writer(int file) { return held_open_for_writing(file, most_descriptors).value_or(true); }

}  // namespace

KeptInPlace why_in_place(int file, const struct stat& info, int folder, std::size_t new_size) {
  if (info.st_nlink > 1) return KeptInPlace::other_names;
  if (!owner_can_be_given(info)) return KeptInPlace::owner;
  if (info.st_mode & (S_ISUID | S_ISGID)) return KeptInPlace::set_id;
  if (!folder_takes_a_copy(folder)) return KeptInPlace::folder;
  if (!room_for_a_copy(folder, new_size)) return KeptInPlace::room;
  if (held_by_another_writer(file)) return KeptInPlace::other_writer;
  return KeptInPlace::none;
}

bool copy_refusal(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSYS:
    case EXDEV:
    case ENOTSUP:
    case ENOSPC:
    case EDQUOT:
    case EMLINK:
    case ENAMETOOLONG:
    case EINVAL:
      return true;
    default:
      return false;
  }
}

}  // namespace vorn
