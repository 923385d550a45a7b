#include "workspace/file_commands.hpp"

#include "core/encoding.hpp"
#include "core/os_error.hpp"
#include "core/read_so_far.hpp"
#include "core/replace_file.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "workspace/folder_path.hpp"
#include "workspace/save_route.hpp"
#include "core/utf8.hpp"
#include "platform/beneath.hpp"
#include "platform/folder_waits.hpp"
#include "platform/mounts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace vorn {

namespace fs = std::filesystem;

namespace {

const std::string folder_gone = "the folder is no longer there";

std::expected<fs::path, std::string> canonical_folder(const fs::path& folder) {
  std::error_code error;
  auto canonical = fs::canonical(folder, error);
  if (error) return std::unexpected(folder_gone);
  return canonical;
}

// The chosen folder, canonical and open: every path below it is opened beneath this descriptor.
struct Root {
  fs::path path;
  OwnedFd fd;
};

std::expected<Root, std::string> open_root(const fs::path& folder) {
  auto path = canonical_folder(folder);
  if (!path) return std::unexpected(path.error());
  auto fd = open_folder(*path);
  if (!fd) return std::unexpected(folder_gone);
  return Root{std::move(*path), std::move(*fd)};
}

// Reads at most `limit` bytes from the start, handing each piece to `so_far` as it comes when one is
// given; the failure is the system's text. A read whose caller left stops between its calls: a disk
// that trickles would keep it, and its mount's place, for hours.
std::expected<std::string, std::string> read_bytes(int fd, std::size_t limit, ReadSoFar* so_far = nullptr,
                                                   const std::function<bool()>& abandoned = {}) {
  std::string bytes;
  char chunk[65'536];
  while (bytes.size() < limit) {
    if (abandoned && abandoned()) return std::unexpected(folder_not_answering);
    ssize_t got = ::pread(fd, chunk, std::min(sizeof chunk, limit - bytes.size()), static_cast<off_t>(bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (so_far) so_far->add(std::string_view(chunk, static_cast<std::size_t>(got)));
  }
  return bytes;
}

// A component named ".git" in any letter case.
bool names_git_folder(const fs::path& relative) {
  return std::ranges::any_of(relative, [](const fs::path& part) {
    const std::string name = part.string();
    return name.size() == 4 && g_ascii_strcasecmp(name.c_str(), ".git") == 0;
  });
}

// What a save cut short left beside its file: never shown or opened as the person's own.
bool is_save_leftover(const OpenedInFolder& opened) { return is_temporary_name_for(opened.within.filename().string()); }

}  // namespace

bool looks_binary(std::string_view bytes) {
  return bytes.substr(0, binary_sniff_bytes).find('\0') != std::string_view::npos;
}

std::string folder_relative_path(const fs::path& within) {
  std::string joined;
  for (const auto& part : within) {
    if (!joined.empty() && joined != "/") joined += '/';
    joined += utf8_lossy(part.string());
  }
  return joined;
}

Json file_text_json(const FileText& file) {
  return Json{{"path", file.path},
              {"size", file.size},
              {"binary", file.binary},
              {"truncated", file.truncated},
              {"text", file.text ? Json(*file.text) : Json(nullptr)},
              {"hash", file.hash ? Json(*file.hash) : Json(nullptr)}};
}

std::expected<Json, std::string> list_folder(const fs::path& folder, std::string_view relative) {
  auto root = open_root(folder);
  if (!root) return std::unexpected(root.error());
  auto opened = open_in_folder(root->fd.get(), relative, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::unexpected(opened.error());
  if (!S_ISDIR(opened->info.st_mode)) return std::unexpected(std::string("not a folder"));
  const fs::path& target = opened->within;
  if (target.filename() == ".git") return Json::array();

  DIR* dir = ::fdopendir(opened->fd.get());
  if (!dir) return std::unexpected(os_error_text(errno));
  opened->fd.release();
  const auto close_dir = [](DIR* open) { ::closedir(open); };
  std::unique_ptr<DIR, decltype(close_dir)> closer(dir, close_dir);

  struct Entry {
    std::string name, key, path;
    bool dir;
    std::uint64_t size;
  };
  std::vector<Entry> entries;
  const auto mounts = current_mounts();
  const fs::path listed = root->path / target;
  for (std::size_t examined = 0; examined < tree_entry_limit;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (!item) break;
    const std::string raw = item->d_name;
    if (raw == "." || raw == "..") continue;
    ++examined;
    struct stat own {};
    // Another disk or share mounted here is shown as the folder it is, without asking it: a mount
    // that stopped answering would hang the listing of the healthy folder around it.
    if (item->d_type == DT_DIR && is_mount_point(*mounts, listed / raw)) own.st_mode = S_IFDIR;
    else if (::fstatat(::dirfd(dir), item->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string name = utf8_lossy(raw);
    if (name == ".DS_Store") continue;
    // What a save cut short left is never shown; listed anyway, it goes when nobody holds it.
    if (is_temporary_name_for(raw)) {
      remove_if_leftover(::dirfd(dir), raw);
      continue;
    }
    const bool is_dir = S_ISDIR(own.st_mode);
    entries.push_back({name, utf8_lower(name), folder_relative_path(target / raw), is_dir,
                       is_dir ? 0 : static_cast<std::uint64_t>(own.st_size)});
  }
  std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
    if (a.dir != b.dir) return a.dir;
    return a.key < b.key;
  });
  Json listing = Json::array();
  for (const auto& entry : entries)
    listing.push_back(Json{{"name", entry.name}, {"path", entry.path}, {"dir", entry.dir}, {"size", entry.size}});
  return listing;
}

namespace {

// `truncated`: not the whole file, so it gets no hash and cannot be saved over.
FileText file_text(std::string path, std::uint64_t size, const std::string& bytes, bool truncated) {
  FileText file;
  file.path = std::move(path);
  file.size = size;
  file.truncated = truncated;
  file.binary = looks_binary(bytes);
  if (!file.binary) {
    file.text = utf8_lossy(bytes);
    if (!file.truncated && is_valid_utf8(bytes)) file.hash = sha256_hex(bytes);
  }
  return file;
}

}  // namespace

std::expected<FileText, std::string> read_file_text(const fs::path& folder, std::string_view relative, ReadSoFar* so_far,
                                                    const std::function<bool()>& abandoned) {
  auto root = open_root(folder);
  if (!root) return std::unexpected(root.error());
  auto opened = open_in_folder(root->fd.get(), relative, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::unexpected(opened.error());
  if (is_save_leftover(*opened)) return std::unexpected(std::string("no such file"));
  if (!S_ISREG(opened->info.st_mode)) return std::unexpected(std::string("not a file"));
  const auto size = static_cast<std::uint64_t>(opened->info.st_size);
  if (so_far) so_far->begin(folder_relative_path(opened->within), size, 0);
  auto bytes = read_bytes(opened->fd.get(), read_limit, so_far, abandoned);
  if (!bytes) return std::unexpected(bytes.error());
  return file_text(folder_relative_path(opened->within), size, *bytes, size > read_limit);
}


namespace {

// Writes all of `bytes` from the start of the file, which was at most `longest` bytes long, and cuts
// it there; 0 or the system's number.
int write_whole(int fd, std::string_view bytes, std::size_t longest) {
  for (std::size_t written = 0; written < bytes.size();) {
    ssize_t put = ::pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    written += static_cast<std::size_t>(put);
  }
  // Only a shorter text needs cutting: one call less on a share where each takes seconds.
  while (longest > bytes.size() && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// The checked file opened again for writing through its descriptor, never by name, and not truncated:
// its old bytes stay until new ones are written over them.
std::expected<OwnedFd, int> reopen_for_writing(int checked) {
  OwnedFd fd(::open(("/proc/self/fd/" + std::to_string(checked)).c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

// Room on the disk for `size` bytes of the file, reserved before a byte of it changes, so that a full
// disk refuses the save rather than cutting the file short; 0 or the system's number. A file system
// that cannot reserve room is written all the same (a failure then puts the old bytes back).
int reserve_room(int fd, std::size_t size) {
  if (size == 0) return 0;
  while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return 0;
    return errno;
  }
  return 0;
}

// Room reserved past the file's end (all of it, or the part a refused reservation got) given back:
// kept, it would fill the disk for every other program, unseen. Cutting a file at its own size
// frees what lies past it.
void give_back_room(int fd) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return;
  while (::ftruncate(fd, now.st_size) != 0 && errno == EINTR) {
  }
}

const std::string kept_as_it_was = "; the file is as it was";

// Whether the checked file still holds the bytes `current` that were read from it: its size and
// times say so at once; where only its times moved (some shares answer "now" to every look-up),
// its bytes tell.
bool still_as_read(int checked, const struct stat& read_as, const std::string& current) {
  struct stat now {};
  if (::fstat(checked, &now) != 0 || now.st_size != read_as.st_size) return false;
  if (now.st_mtim.tv_sec == read_as.st_mtim.tv_sec && now.st_mtim.tv_nsec == read_as.st_mtim.tv_nsec &&
      now.st_ctim.tv_sec == read_as.st_ctim.tv_sec && now.st_ctim.tv_nsec == read_as.st_ctim.tv_nsec)
    return true;
  auto again = read_bytes(checked, current.size() + 1);
  return again && *again == current;
}

// A write by anyone but root takes a file's set-id bits away; its owner gives them back. 0 or the errno.
int keep_mode(int fd, const struct stat& read_as) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  if ((now.st_mode & 07777) == (read_as.st_mode & 07777)) return 0;
  return ::fchmod(fd, read_as.st_mode & 07777) == 0 ? 0 : errno;
}

// The checked file's bytes replaced where they lie, once they are still those read; a failure puts
// the old bytes back when the disk lets it.
std::expected<void, std::string> write_in_place(const OpenedInFolder& opened, std::string_view text, const std::string& current) {
  const int checked = opened.fd.get();
  // Another program may have written since the hash was taken: its bytes are not overwritten unseen.
  if (!still_as_read(checked, opened.info, current)) return std::unexpected(std::string(changed_on_disk));
  auto fd = reopen_for_writing(checked);
  if (!fd) return std::unexpected(os_error_text(fd.error()) + kept_as_it_was);
  if (int no_room = reserve_room(fd->get(), text.size())) {
    give_back_room(fd->get());
    return std::unexpected(os_error_text(no_room) + kept_as_it_was);
  }
  int failure = write_whole(fd->get(), text, current.size());
  if (failure == 0) failure = keep_mode(fd->get(), opened.info);
  if (failure == 0) failure = flush_to_disk(fd->get());
  if (failure == 0) failure = ::close(fd->release()) == 0 ? 0 : errno;
  if (failure == 0) return {};
  std::expected<OwnedFd, int> again = *fd ? std::move(*fd) : reopen_for_writing(checked);
  bool put_back = false;
  if (again) {
    put_back = write_whole(again->get(), current, std::max(current.size(), text.size())) == 0;
    give_back_room(again->get());
    put_back = ::close(again->release()) == 0 && put_back;
  }
  return std::unexpected(os_error_text(failure) +
                         (put_back ? kept_as_it_was : "; its old text could not be put back either, so it may be incomplete"));
}

// The folder holding the checked file: one that may be written but not listed opens only as a path.
std::expected<OwnedFd, int> open_parent(int root, const OpenedInFolder& opened) {
  const std::string parent = opened.within.parent_path().string();
  auto folder = open_beneath(root, parent, O_RDONLY | O_DIRECTORY);
  if (!folder && folder.error() == EACCES) folder = open_beneath(root, parent, O_PATH | O_DIRECTORY);
  return folder;
}

// How the save went: done, refused with a sentence, or a copy the folder or disk refused before it
// took the file's place (so the file is untouched and may be saved in place).
struct Replaced {
  std::expected<void, std::string> answer;
  bool refused_copy = false;
};

// The new text in one step: written beside the file with its owner, mode and every attribute (its
// ACL among them), flushed, renamed over it. The file must still be the one read, unchanged.
Replaced replace_checked(int folder, const OpenedInFolder& opened, std::string_view text, const std::string& current) {
  const std::string name = opened.within.filename().string();
  const ReplaceOptions options{.keep_owner = true,
                               .attributes_from = opened.fd.get(),
                               .read_as = &opened.info,
                               .bytes_as_read = [&] { return still_as_read(opened.fd.get(), opened.info, current); }};
  auto replaced = replace_file_at(folder, name, temporary_name_for(name), text, options);
  if (replaced) return {};
  if (replaced.error() == ESTALE) return {std::unexpected(std::string(changed_on_disk))};
  if (copy_refusal(replaced.error())) return {std::unexpected(os_error_text(replaced.error()) + kept_as_it_was), true};
  return {std::unexpected(os_error_text(replaced.error()) + kept_as_it_was)};
}

}  // namespace

std::expected<FileText, std::string> write_file_text(const fs::path& folder, std::string_view relative,
                                                     std::string_view text, const std::optional<std::string>& base,
                                                     SaveHow how, const std::function<bool()>& may_begin) {
  const std::string in_git = "files in .git can't be edited here";
  auto root = open_root(folder);
  if (!root) return std::unexpected(root.error());
  if (names_git_folder(fs::path(std::string(trim_unicode_space(relative))))) return std::unexpected(in_git);
  auto opened = open_in_folder(root->fd.get(), relative, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::unexpected(opened.error());
  // A link inside the folder may lead into a .git folder.
  if (names_git_folder(opened->within)) return std::unexpected(in_git);
  if (is_save_leftover(*opened)) return std::unexpected(std::string("no such file"));
  if (!S_ISREG(opened->info.st_mode)) return std::unexpected(std::string("not a file"));
  if (text.size() > write_limit) return std::unexpected(std::string("too large to save from here"));

  auto current = read_bytes(opened->fd.get(), read_limit + 1);
  if (!current) return std::unexpected(current.error());
  if (current->size() > read_limit || looks_binary(*current))
    return std::unexpected(std::string("this file can't be edited here (too large or not text)"));
  // A save replaces the whole file, so it must come from a reading of the whole file: the parts of
  // it that were never shown (a read cut short, bytes that are not UTF-8) would be lost unseen.
  if (!base) return std::unexpected(std::string(unread_whole));
  if (sha256_hex(*current) != *base) return std::unexpected(std::string(changed_on_disk));
  // Neither way may write a file the person may not write.
  if (::faccessat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(opened->fd.get())).c_str(), W_OK, AT_EACCESS) != 0)
    return std::unexpected(os_error_text(errno) + kept_as_it_was);
  auto parent = open_parent(root->fd.get(), *opened);
  if (!parent) return std::unexpected(os_error_text(parent.error()) + kept_as_it_was);

  if (may_begin && !may_begin()) return std::unexpected(folder_not_answering);
  remove_leftover_temporaries(parent->get(), opened->within.filename().string());
  std::expected<void, std::string> saved;
  if (how == SaveHow::by_the_file && why_in_place(opened->fd.get(), opened->info, parent->get(), text.size()) == KeptInPlace::none) {
    auto replaced = replace_checked(parent->get(), *opened, text, *current);
    saved = replaced.refused_copy ? write_in_place(*opened, text, *current) : std::move(replaced.answer);
  } else {
    saved = write_in_place(*opened, text, *current);
  }
  if (!saved) return std::unexpected(saved.error());
  // What was written and flushed, not a reading after it: another program may write next.
  const auto size = static_cast<std::uint64_t>(text.size());
  return file_text(folder_relative_path(opened->within), size, std::string(text.substr(0, read_limit)), size > read_limit);
}

namespace {

// What a command touches: the path it names below the folder, which may lead onto another mount
// than the folder's (a mount inside the project, or a link to one): its wait counts where the path
// leads (`in_folder_where_it_leads`), so one that hangs never counts against the project's disk.
fs::path touched_path(const std::string& folder, std::string_view relative) {
  return fs::path(folder) / fs::path(std::string(trim_unicode_space(relative))).relative_path();
}

// What a read gave before its disk stopped answering, as a truncated file; nothing when no byte came.
std::optional<FileText> file_text_so_far(const ReadSoFar& so_far) {
  auto got = so_far.taken();
  if (got.bytes.empty()) return std::nullopt;
  return file_text(std::move(got.name), got.size, got.bytes, true);
}

CommandResult answer_file(const std::expected<FileText, std::string>& file) {
  if (!file) return std::unexpected(file.error());
  return file_text_json(*file);
}

}  // namespace

boost::asio::awaitable<CommandResult> fs_tree(CommandContext& ctx) {
  auto folder = find_folder(*ctx.st, ctx.args.text("folderId"));
  if (!folder) co_return std::unexpected(folder.error());
  const std::string relative = ctx.args.text("path");
  WatchedFolderJob<Json> job = [path = folder->path, relative](const OutsideTask&) { return list_folder(path, relative); };
  auto listing = co_await in_folder_where_it_leads<Json>(touched_path(folder->path, relative), folder_answer_bound, std::move(job));
  if (!listing) co_return std::unexpected(listing.error());
  co_return std::move(*listing);
}

boost::asio::awaitable<CommandResult> fs_read(CommandContext& ctx) {
  auto folder = find_folder(*ctx.st, ctx.args.text("folderId"));
  if (!folder) co_return std::unexpected(folder.error());
  const std::string relative = ctx.args.text("path");
  // What came before the disk stopped answering is still shown, read-only.
  auto so_far = std::make_shared<ReadSoFar>();
  WatchedFolderJob<FileText> job = [path = folder->path, relative, so_far](const OutsideTask& task) {
    return read_file_text(path, relative, so_far.get(), [&task] { return task.given_up(); });
  };
  auto file = co_await in_folder_where_it_leads<FileText>(touched_path(folder->path, relative), folder_answer_bound, std::move(job));
  if (!file && file.error() == folder_not_answering)
    if (auto got = file_text_so_far(*so_far)) file = std::move(*got);
  co_return answer_file(file);
}

boost::asio::awaitable<CommandResult> fs_write(CommandContext& ctx) {
  auto folder = find_folder(*ctx.st, ctx.args.text("folderId"));
  if (!folder) co_return std::unexpected(folder.error());
  // A caller told that the folder did not answer must not find the file changed after all, and once
  // the write began its answer is what became of it, however slow the disk.
  const std::string relative = ctx.args.text("path");
  const SaveHow how = ctx.args.optional_boolean("inPlace").value_or(false) ? SaveHow::in_place : SaveHow::by_the_file;
  WatchedFolderJob<FileText> job = [path = folder->path, relative, text = ctx.args.text("text"),
                                    base = ctx.args.optional_text("base"), how](const OutsideTask& task) {
    return write_file_text(path, relative, text, base, how, [&task] { return task.commit(); });
  };
  auto file = co_await in_folder_where_it_leads<FileText>(touched_path(folder->path, relative), folder_answer_bound, std::move(job));
  co_return answer_file(file);
}

}  // namespace vorn
