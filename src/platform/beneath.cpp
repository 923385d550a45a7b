#include "platform/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr int max_links = 40;  // the kernel's own limit on links in one lookup

void push_components(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

std::expected<std::string, int> read_link_at(int folder, const std::string& name) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t got = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (got < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// An absolute link target as a path below the folder, when it names a place inside it.
std::expected<std::string, int> below_folder(int folder, std::string_view target) {
  auto root = descriptor_path(folder);
  if (!root) return std::unexpected(root.error());
  const std::string prefix = root->string() == "/" ? "/" : root->string() + "/";
  if (target == root->string()) return std::string();
  if (!target.starts_with(prefix)) return std::unexpected(EXDEV);
  return std::string(target.substr(prefix.size()));
}

}  // namespace

std::expected<OwnedFd, int> open_beneath_by_walk(int folder, std::string_view relative, int flags, mode_t mode) {
  if (relative.starts_with('/')) return std::unexpected(EXDEV);
  flags |= O_CLOEXEC;
  std::deque<std::string> pending;
  push_components(pending, relative);
  // The folders walked through, so ".." goes back along the walk and never above the folder.
  std::vector<OwnedFd> walked;
  int links = 0;
  auto current = [&] { return walked.empty() ? folder : walked.back().get(); };
  while (true) {
    if (pending.empty()) {
      // The walk ended on a folder it reached (".", "..", or a link to a folder).
      const int fd = ::openat(current(), ".", flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), mode);
      if (fd < 0) return std::unexpected(errno);
      return OwnedFd(fd);
    }
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (walked.empty()) return std::unexpected(EXDEV);
      walked.pop_back();
      continue;
    }
    const bool last = pending.empty();
    OwnedFd entry(::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) {
      if (last && errno == ENOENT && (flags & O_CREAT)) {
        const int fd = ::openat(current(), name.c_str(), flags | O_NOFOLLOW, mode);
        if (fd < 0) return std::unexpected(errno);
        return OwnedFd(fd);
      }
      return std::unexpected(errno);
    }
    struct stat info {};
    if (::fstat(entry.get(), &info) != 0) return std::unexpected(errno);
    if (S_ISLNK(info.st_mode)) {
      if (last && (flags & O_NOFOLLOW)) return std::unexpected(ELOOP);
      if (++links > max_links) return std::unexpected(ELOOP);
      auto target = read_link_at(current(), name);
      if (!target) return std::unexpected(target.error());
      if (target->starts_with('/')) {
        auto inside = below_folder(folder, *target);
        if (!inside) return std::unexpected(inside.error());
        walked.clear();
        *target = std::move(*inside);
      }
      push_components(pending, *target);
      continue;
    }
    if (last) {
      // Opened by name again without following links: if the entry was swapped for a link
      // since it was looked at, this fails instead of leaving the folder.
      const int fd = ::openat(current(), name.c_str(), flags | O_NOFOLLOW, mode);
      if (fd < 0) return std::unexpected(errno);
      return OwnedFd(fd);
    }
    if (!S_ISDIR(info.st_mode)) return std::unexpected(ENOTDIR);
    walked.push_back(std::move(entry));
  }
}

namespace {

long open_with_openat2(int folder, std::string_view relative, int flags, mode_t mode, std::uint64_t resolve) {
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  return ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
}

}  // namespace

std::expected<OwnedFd, int> open_beneath(int folder, std::string_view relative, int flags, mode_t mode) {
  if (relative.starts_with('/')) return std::unexpected(EXDEV);
  const long fd = open_with_openat2(folder, relative, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0) return OwnedFd(static_cast<int>(fd));
  // ENOSYS: an older kernel; EPERM: a container's filter that knows nothing of openat2; EXDEV:
  // possibly an absolute link that names a place inside the folder, which the walk can judge;
  // EAGAIN: a rename raced a ".." and the kernel gave up.
  if (errno == ENOSYS || errno == EPERM || errno == EXDEV || errno == EAGAIN)
    return open_beneath_by_walk(folder, relative, flags, mode);
  return std::unexpected(errno);
}

std::expected<OwnedFd, int> open_beneath_without_links(int folder, std::string_view relative, int flags) {
  if (relative.starts_with('/')) return std::unexpected(EXDEV);
  const long fd = open_with_openat2(folder, relative, flags, 0, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
  if (fd >= 0) return OwnedFd(static_cast<int>(fd));
  return std::unexpected(errno);
}

std::expected<OwnedFd, int> open_path_without_links(const fs::path& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) return OwnedFd(static_cast<int>(fd));
  return std::unexpected(errno);
}

std::expected<OwnedFd, int> open_folder(const fs::path& path) {
  OwnedFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

std::expected<OwnedFd, int> reopen_entry(OwnedFd entry, mode_t mode, int flags) {
  if (S_ISLNK(mode)) return std::unexpected(ELOOP);
  if (!S_ISREG(mode) && !S_ISDIR(mode)) return entry;
  // The descriptor's own link in /proc reopens the very file it holds, whatever its name leads to now.
  const std::string through = "/proc/self/fd/" + std::to_string(entry.get());
  OwnedFd fd(::open(through.c_str(), (flags & ~(O_PATH | O_NOFOLLOW | O_CREAT | O_EXCL)) | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

std::expected<OpenedEntry, int> open_entry_through(OwnedFd entry, int flags) {
  OpenedEntry opened;
  if (::fstat(entry.get(), &opened.info) != 0) return std::unexpected(errno);
  auto fd = reopen_entry(std::move(entry), opened.info.st_mode, flags);
  if (!fd) return std::unexpected(fd.error());
  opened.fd = std::move(*fd);
  return opened;
}

std::expected<OpenedEntry, int> open_entry_at(int dir, const char* name, int flags) {
  OwnedFd entry(::openat(dir, name, O_PATH | O_CLOEXEC | (flags & (O_NOFOLLOW | O_DIRECTORY))));
  if (!entry) return std::unexpected(errno);
  return open_entry_through(std::move(entry), flags);
}

std::expected<fs::path, int> descriptor_path(int fd) {
  // readlink alone into a growing buffer: std::filesystem's lstat first doubles the system calls.
  auto target = read_link_at(AT_FDCWD, "/proc/self/fd/" + std::to_string(fd));
  if (!target) return std::unexpected(target.error());
  return fs::path(std::move(*target));
}

}  // namespace vorn
