#include "core/replace_file.hpp"

#include "core/encoding.hpp"
#include "core/ids.hpp"
#include "core/owned_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

namespace vorn {
namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether `name` still holds the file `read_as` describes, untouched since; when only its times
// moved, its bytes tell.
bool unchanged(int folder, const std::string& name, const ReplaceOptions& options) {
  const struct stat& read_as = *options.read_as;
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (now.st_dev != read_as.st_dev || now.st_ino != read_as.st_ino || now.st_size != read_as.st_size) return false;
  if (same_time(now.st_mtim, read_as.st_mtim) && same_time(now.st_ctim, read_as.st_ctim)) return true;
  return options.bytes_as_read && options.bytes_as_read();
}

// The names of the extended attributes of the file open at `fd`; none where the file system keeps none.
std::expected<std::vector<std::string>, int> attribute_names(int fd) {
  std::vector<char> list;
  while (true) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? std::expected<std::vector<std::string>, int>{} : std::unexpected(errno);
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return std::unexpected(errno);  // grew meanwhile: ask again
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    std::string name(list.data() + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// Every extended attribute of `from` given to `to`, and those `to` got on its own (a folder's
// default ACL) taken away: the copy must be the file in every respect. 0 or the errno.
int copy_attributes(int from, int to) {
  auto names = attribute_names(from);
  if (!names) return names.error();
  auto own = attribute_names(to);
  if (!own) return own.error();
  for (const auto& name : *own)
    if (std::ranges::find(*names, name) == names->end() && ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA)
      return errno;
  std::vector<char> value;
  for (const auto& name : *names) {
    ssize_t size;
    while (true) {
      size = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) return errno;
      value.resize(static_cast<std::size_t>(size));
      size = size == 0 ? 0 : ::fgetxattr(from, name.c_str(), value.data(), value.size());
      if (size >= 0) break;
      if (errno != ERANGE) return errno;
    }
    if (::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0) return errno;
  }
  return 0;
}

bool is_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

constexpr std::string_view temporary_mark = ".vorn-", temporary_end = ".tmp";
constexpr std::size_t temporary_hex = 32;
// A leftover younger than this may be a save that is just being made.
constexpr auto leftover_age = std::chrono::seconds(30);
// A save looks for leftovers among this many names of its folder at most: a huge folder keeps
// what lies past them until the tree's listing of it sweeps them.
constexpr std::size_t most_entries_swept = 4'096;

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

// 32 hexadecimal digits from the system's generator, which a forked process never shares with its
// parent (a generator seeded once per thread would hand both the same "fresh" names).
std::string fresh_hex() {
  if (auto bytes = random_bytes(temporary_hex / 2)) return hex_lower(*bytes);
  return new_uuid_hex();
}

}  // namespace

std::string temporary_name_for(const std::string& name) {
  const std::string mark = std::string(temporary_mark) + fresh_hex() + std::string(temporary_end);
  return name.size() + mark.size() < 250 ? "." + name + mark : mark;
}

bool is_temporary_name_for(std::string_view entry, std::string_view name) {
  const std::size_t tail = temporary_mark.size() + temporary_hex + temporary_end.size();
  if (entry.size() < tail || !entry.ends_with(temporary_end)) return false;
  const std::string_view mark = entry.substr(entry.size() - tail);
  if (!mark.starts_with(temporary_mark) || !is_hex(mark.substr(temporary_mark.size(), temporary_hex))) return false;
  const std::string_view before = entry.substr(0, entry.size() - tail);
  if (before.empty()) return name.empty() || name.size() + tail >= 250;  // the short form, for a long name
  return before.starts_with('.') && (name.empty() || before.substr(1) == name);
}

bool remove_if_leftover(int folder, const std::string& entry) {
  if (!is_temporary_name_for(entry)) return false;
  OwnedFd fd(::openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto changed = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
  if (std::chrono::system_clock::now() - changed < leftover_age) return false;
  // A save under way holds its temporary locked.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  struct stat named {};
  return ::fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == info.st_ino &&
         named.st_dev == info.st_dev && ::unlinkat(folder, entry.c_str(), 0) == 0;
}

void remove_leftover_temporaries(int folder, const std::string& name) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;  // a folder that may be written but not listed keeps its leftovers
  const auto close_dir = [](DIR* open) { ::closedir(open); };
  std::unique_ptr<DIR, decltype(close_dir)> dir(::fdopendir(listed), close_dir);
  if (!dir) {
    ::close(listed);
    return;
  }
  std::vector<std::string> leftovers;
  std::size_t looked = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_temporary_name_for(entry->d_name, name)) leftovers.emplace_back(entry->d_name);
    if (++looked >= most_entries_swept) break;
  }
  for (const auto& leftover : leftovers) remove_if_leftover(folder, leftover);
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
  // Held until the rename: a sweep of leftovers takes only what nobody holds.
  (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
  struct stat made {};
  if (::fstat(fd.get(), &made) != 0) return fail(errno);
  if (options.keep_owner && replaces && (made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
      ::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0)
    return fail(errno);
  // After the owner: a change of owner clears the set-id bits.
  if (replaces && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) return fail(errno);
  // After the mode: the ACL among them sets the group bits as the file had them.
  if (replaces && options.attributes_from >= 0)
    if (const int error = copy_attributes(options.attributes_from, fd.get())) return fail(error);
  if (const int error = write_content(fd.get())) return fail(error);
  if (const int error = flush_to_disk(fd.get())) return fail(error);
  // Some disks report a failed write only when the file is closed. The lock goes with it, but the
  // temporary was just written, too new for any sweep.
  if (::close(fd.release()) != 0) return fail(errno);
  if (options.read_as && !unchanged(folder, name, options)) return fail(ESTALE);
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return fail(errno);
  (void)flush_to_disk(folder);
  return {};
}

std::expected<void, int> replace_file_at(int folder, const std::string& name, const std::string& temporary,
                                         std::string_view content, const ReplaceOptions& options) {
  return replace_file_at(folder, name, temporary, writer_of(content), options);
}

std::expected<void, int> write_file_atomically(const std::filesystem::path& destination, std::string_view content,
                                               mode_t new_mode) {
  const auto temporary = destination.parent_path() / temporary_name_for(destination.filename().string());
  return replace_file(destination, temporary, writer_of(content), new_mode);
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
