#include "core/replace_file.hpp"

#include "core/ids.hpp"
#include "core/owned_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {
namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether `name` still holds the file `read_as` describes, untouched since.
bool unchanged(int folder, const std::string& name, const struct stat& read_as) {
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return now.st_dev == read_as.st_dev && now.st_ino == read_as.st_ino && now.st_size == read_as.st_size &&
         same_time(now.st_mtim, read_as.st_mtim) && same_time(now.st_ctim, read_as.st_ctim);
}

ContentWriter writer_of(std::string_view content) {
  return [content](int fd) {
    for (std::string_view rest = content; !rest.empty();) {
      const ssize_t wrote = ::write(fd, rest.data(), rest.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return wrote < 0 ? errno : EIO;
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
  };
}

}  // namespace

std::string temporary_name_for(const std::string& name) {
  const std::string mark = ".vorn-" + new_uuid_hex() + ".tmp";
  return name.size() + mark.size() < 250 ? "." + name + mark : mark;
}

int flush_to_disk(int fd) {
  int synced;
  do synced = ::fsync(fd);
  while (synced != 0 && errno == EINTR);
  return synced == 0 ? 0 : errno;
}

std::expected<void, int> replace_file_at(int folder, const std::string& name, const std::string& temporary,
                                         const ContentWriter& write_content, const ReplaceOptions& options) {
  struct stat existing {};
  const bool replaces = ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
  // Whatever lies at the temporary name (a leftover, or a link planted there) goes; the file is
  // then created anew, so nothing is ever written through a link. A replacement is readable by
  // nobody else until it has its owner and mode.
  if (::unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno);
  OwnedFd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      replaces ? 0600 : options.new_mode));
  if (!fd) return std::unexpected(errno);
  auto fail = [&](int error) -> std::expected<void, int> {
    fd.reset();
    ::unlinkat(folder, temporary.c_str(), 0);
    return std::unexpected(error);
  };
  struct stat made {};
  if (::fstat(fd.get(), &made) != 0) return fail(errno);
  if (options.keep_owner && replaces && (made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
      ::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0)
    return fail(errno);
  // After the owner: a change of owner clears the set-id bits.
  if (replaces && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) return fail(errno);
  if (const int error = write_content(fd.get())) return fail(error);
  if (const int error = flush_to_disk(fd.get())) return fail(error);
  // Some disks report a failed write only when the file is closed.
  if (::close(fd.release()) != 0) return fail(errno);
  if (options.read_as && !unchanged(folder, name, *options.read_as)) return fail(ESTALE);
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return fail(errno);
  (void)flush_to_disk(folder);
  return {};
}

std::expected<void, int> replace_file_at(int folder, const std::string& name, const std::string& temporary,
                                         std::string_view content, const ReplaceOptions& options) {
  return replace_file_at(folder, name, temporary, writer_of(content), options);
}

std::expected<void, int> replace_file(const std::filesystem::path& destination, const std::filesystem::path& temporary,
                                      const ContentWriter& write_content, mode_t new_mode) {
  const auto parent = destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
  OwnedFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(errno);
  return replace_file_at(folder.get(), destination.filename().string(), temporary.filename().string(), write_content,
                         {.new_mode = new_mode});
}

std::expected<void, int> replace_file(const std::filesystem::path& destination, const std::filesystem::path& temporary,
                                      std::string_view content, mode_t new_mode) {
  return replace_file(destination, temporary, writer_of(content), new_mode);
}

}  // namespace vorn
