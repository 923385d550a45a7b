#pragma once
// Opening a path beneath a folder held open by descriptor, following links only while they stay
// inside it. A name checked once and opened again later can be swapped for a link in between;
// opening relative to the folder's descriptor in one step leaves no such gap.
#include "core/owned_fd.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

namespace vorn {

// Opens `relative` beneath the folder open at `folder` (any descriptor of a folder, O_PATH ones
// included). ".." and links are followed while they stay inside the folder; a link that leads
// out of it, an absolute link to a place outside it, or an absolute `relative` fails with EXDEV.
// An empty `relative` opens the folder itself. `flags` and `mode` are openat's; O_CLOEXEC is
// always added, and O_NOFOLLOW refuses a link as the last component (ELOOP). The error is errno.
// Uses openat2 with RESOLVE_BENEATH, and open_beneath_by_walk where the kernel lacks it or an
// absolute link needs the folder's own path to be judged.
std::expected<OwnedFd, int> open_beneath(int folder, std::string_view relative, int flags, mode_t mode = 0);

// The same when no link lies on the way, in one system call: ELOOP when one does (or the last
// component is one), and ENOSYS or EPERM where the kernel or a filter lacks openat2. A path opened
// this way is exactly `relative` below the folder, so nothing needs reading back from /proc.
std::expected<OwnedFd, int> open_beneath_without_links(int folder, std::string_view relative, int flags);

// The same, one component at a time: every link is read and judged before it is followed.
std::expected<OwnedFd, int> open_beneath_by_walk(int folder, std::string_view relative, int flags, mode_t mode = 0);

// An absolute `path` opened in one system call when no link lies anywhere on it: ELOOP when one
// does, ENOSYS or EPERM where the kernel or a filter lacks openat2.
std::expected<OwnedFd, int> open_path_without_links(const std::filesystem::path& path, int flags);

// Opens a folder by an absolute path as the root for open_beneath; the last component must not
// be a link.
std::expected<OwnedFd, int> open_folder(const std::filesystem::path& path);

// A person's folder may hold named pipes, sockets and devices. Opening a pipe lets the process
// waiting to write into it go on, and closing it again kills that process (SIGPIPE); opening a
// device may act on it. So an entry is first taken with O_PATH, which opens nothing, and only a
// folder or a regular file is then opened, through that very descriptor: nothing swapped in
// meanwhile can be opened in its place.
struct OpenedEntry {
  OwnedFd fd;
  struct stat info {};
};

// `entry` is an O_PATH descriptor. A folder or a regular file is opened again with `flags` (O_CLOEXEC
// always added); anything else is left unopened and comes back as `entry` itself, through which
// nothing can be read or written. A link (met with O_NOFOLLOW) fails with ELOOP, as open does.
std::expected<OpenedEntry, int> open_entry_through(OwnedFd entry, int flags);

// The same for an entry whose file type (`mode`) was already read from it: the opened descriptor,
// or `entry` itself when it is neither a folder nor a regular file.
std::expected<OwnedFd, int> reopen_entry(OwnedFd entry, mode_t mode, int flags);

// The same for `name` relative to `dir` (AT_FDCWD for a path); O_NOFOLLOW and O_DIRECTORY of
// `flags` apply to the look-up.
std::expected<OpenedEntry, int> open_entry_at(int dir, const char* name, int flags);

// The path an open descriptor names now (its target moves with renames), from /proc.
std::expected<std::filesystem::path, int> descriptor_path(int fd);

}  // namespace vorn
