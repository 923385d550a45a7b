#include "core/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {
namespace {

int sync_descriptor(int fd) {
  int synced;
  do synced = ::fsync(fd);
  while (synced != 0 && errno == EINTR);
  return synced == 0 ? 0 : errno;
}

}  // namespace

std::expected<void, int> replace_file(const std::filesystem::path& destination, const std::filesystem::path& temporary,
                                      std::string_view content, mode_t new_mode) {
  mode_t mode = new_mode;
  struct stat existing {};
  if (::lstat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  // Whatever lies at the temporary name (a leftover, or a link planted there) goes; the file is
  // then created anew, so nothing is ever written through a link.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  auto fail = [&](int error) -> std::expected<void, int> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  // The umask may have narrowed the mode the file was created with.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  for (std::string_view rest = content; !rest.empty();) {
    const ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return fail(wrote < 0 ? errno : EIO);
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (const int error = sync_descriptor(fd)) return fail(error);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  const auto folder = destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)sync_descriptor(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace vorn
