#include "bridges/files_rules.hpp"

#include "core/read_so_far.hpp"
#include "core/utf8.hpp"
#include "platform/beneath.hpp"
#include "workspace/folder_path.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

struct ResolvedPlaces {
  struct Found {
    std::optional<std::filesystem::path> home;  // canonical_home
    std::vector<std::filesystem::path> never_used;  // never_used_roots
  };
  std::mutex lock;
  // What they were resolved from: a copy of the configuration changed since resolves anew.
  std::optional<std::filesystem::path> home_given;
  std::vector<std::filesystem::path> own_given;
  std::shared_ptr<const Found> found;
};

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 7> never_used_home_folders{"Library", ".ssh", ".vorn", ".aws", ".gnupg", ".config", ".Trash"};

// Linux's secret stores (GNOME's keyrings, KDE's wallets) are kept like the Mac's keychains.
constexpr std::array<std::string_view, 20> sensitive_extensions{
    "env",      "pem",         "p8",    "p12",   "pfx",     "ppk",           "jks",    "keystore", "keychain",
    "keychain-db", "kdbx",     "kdb",   "1pux",  "1pif",    "opvault",       "agilekeychain", "psafe3", "enpassdb",
    "keyring",  "kwl"};

constexpr std::array<std::string_view, 4> sensitive_exact_names{"keychains", "wallet.dat", "library", "keyrings"};

constexpr std::array<std::string_view, 12> sensitive_substrings{
    "password", "passwd",  "bitwarden", "lastpass", "keepass",       "dashlane",
    "enpass",   "nordpass", "roboform", "recovery code", "recovery-code", "recovery_code"};

constexpr std::string_view never_looks_there =
    "Vorn never looks in that folder (a Library, hidden folders, and where keys and passwords are kept).";

std::atomic<OpenFault> open_fault{nullptr};

int injected_fault(const char* name) {
  auto fault = open_fault.load();
  return fault ? fault(name) : 0;
}

std::vector<fs::path> user_disk_roots() {
  std::vector<fs::path> roots;
  if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_name && *user->pw_name) {
    roots.push_back(fs::path("/media") / user->pw_name);
    roots.push_back(fs::path("/run/media") / user->pw_name);
  }
  roots.emplace_back("/media");
  roots.emplace_back("/mnt");
  return roots;
}

// The user's name does not change while the process runs: looked up once, not on every open.
const std::vector<fs::path>& default_disk_roots() {
  static const std::vector<fs::path> roots = user_disk_roots();
  return roots;
}

std::mutex disk_roots_lock;
std::optional<std::vector<fs::path>> replaced_disk_roots;

std::string normalise_name(std::string_view name) { return trim_name_end(utf8_lower(name)); }

// Components of `path` below `root`, which must lie within it.
std::vector<std::string> components_below(const fs::path& root, const fs::path& path) {
  std::vector<std::string> out;
  auto rel = path.lexically_relative(root);
  if (rel == ".") return out;
  for (const auto& part : rel) out.push_back(part.string());
  return out;
}

bool is_plain_name(std::string_view name) { return !name.empty() && name != "." && name != ".." && name.find('/') == name.npos; }

bool component_refused(std::string_view name) {
  return !is_plain_name(name) || !is_valid_utf8(name) || is_sensitive_name(name) || has_key_extension(name);
}

bool any_component_refused(const std::vector<std::string>& components) {
  return std::ranges::any_of(components, [](const std::string& c) { return component_refused(c); });
}

bool same_path(const fs::path& a, const fs::path& b) { return lies_within(a, b) && lies_within(b, a); }

// The disk root holding `path` below it, the longest when several do.
std::optional<fs::path> disk_root_of(const fs::path& path) {
  std::optional<fs::path> best;
  for (const auto& root : disk_roots()) {
    if (same_path(root, path) || !lies_within(root, path)) continue;
    if (!best || std::distance(root.begin(), root.end()) > std::distance(best->begin(), best->end())) best = root;
  }
  return best;
}

std::optional<FileStatus> file_status(int fd) {
  struct statx sx{};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  FileStatus status;
  status.mode = sx.stx_mode;
  status.size = sx.stx_size;
  status.modified = sx.stx_mtime.tv_sec > 0 ? sx.stx_mtime.tv_sec : 0;
  if (sx.stx_mask & STATX_BTIME) status.created = sx.stx_btime.tv_sec;
  return status;
}

std::vector<std::string_view> split_slash(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == path.npos ? path.npos : slash - start));
    if (slash == path.npos) break;
    start = slash + 1;
  }
  return parts;
}

// A refusal of the system's access rules. Linux says EACCES where macOS's privacy protection says
// EPERM, so both count.
bool is_permission_error(int error) { return error == EPERM || error == EACCES; }

// The one entry of the folder that is `name` spelled in another Unicode form (a decomposed name
// copied from another system, asked for as typed, composed); nothing when none or several are.
std::optional<std::string> differently_spelled_entry(int dir, std::string_view name) {
  if (!is_valid_utf8(name)) return std::nullopt;
  const std::string wanted = utf8_nfc(name);
  int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return std::nullopt;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return std::nullopt;
  }
  std::optional<std::string> found;
  int count = 0;
  while (const dirent* entry = ::readdir(entries)) {
    std::string_view candidate = entry->d_name;
    if (candidate != name && is_valid_utf8(candidate) && utf8_nfc(candidate) == wanted && ++count == 1) found = candidate;
  }
  ::closedir(entries);
  return count == 1 ? found : std::nullopt;
}

constexpr int open_flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

struct PlainEntry {
  OwnedFd fd;
  FileStatus status;
};

// The everyday open of a path below a chosen folder, in one call: no link anywhere on the way, so
// the entry is exactly the path asked for. Nothing on any failure (a link, a missing or otherwise
// spelled name, a kernel without openat2): the walk then opens it and tells the cases apart.
std::optional<PlainEntry> open_without_links_below(int folder, std::string_view path) {
  if (open_fault.load()) return std::nullopt;  // a test's hook sees every name the walk opens
  auto entry = open_beneath_without_links(folder, path, O_PATH | O_NOFOLLOW);
  if (!entry) return std::nullopt;
  auto status = file_status(entry->get());
  if (!status) return std::nullopt;
  auto fd = reopen_entry(std::move(*entry), status->mode, open_flags);
  if (!fd) return std::nullopt;
  return PlainEntry{std::move(*fd), *status};
}

ResolvedPlaces::Found resolve_places(const FilesConfig& config) {
  ResolvedPlaces::Found places;
  // An empty HOME names no folder; taken as one, every path would lie below it.
  if (config.home && !config.home->empty()) {
    std::error_code error;
    auto canonical = fs::canonical(*config.home, error);
    places.home = error ? *config.home : canonical;
    for (auto x : never_used_home_folders) places.never_used.push_back(*places.home / x);
  }
  for (const auto& own : config.own_folders) {
    if (!own.is_absolute()) continue;  // names no place; taken as one, it would hold everything
    std::error_code error;
    auto canonical = fs::canonical(own, error);
    places.never_used.push_back(error ? own : canonical);
  }
  return places;
}

std::shared_ptr<const ResolvedPlaces::Found> resolved_places(const FilesConfig& config) {
  ResolvedPlaces* kept = config.resolved.get();
  if (kept) {
    std::lock_guard hold(kept->lock);
    if (kept->found && kept->home_given == config.home && kept->own_given == config.own_folders) return kept->found;
  }
  // Resolved without the lock: a home on a mount that hangs holds up no other request here.
  auto found = std::make_shared<const ResolvedPlaces::Found>(resolve_places(config));
  if (kept) {
    std::lock_guard hold(kept->lock);
    if (!kept->found) {
      kept->home_given = config.home;
      kept->own_given = config.own_folders;
      kept->found = found;
    }
  }
  return found;
}

}  // namespace

std::shared_ptr<ResolvedPlaces> make_resolved_places() { return std::make_shared<ResolvedPlaces>(); }

std::string_view folder_state_name(FolderState state) {
  switch (state) {
    case FolderState::ok: return "ok";
    case FolderState::permission: return "permission";
    case FolderState::missing: return "missing";
    case FolderState::not_answering: return "not_answering";
  }
  return "missing";
}

std::vector<fs::path> disk_roots() {
  std::lock_guard hold(disk_roots_lock);
  return replaced_disk_roots ? *replaced_disk_roots : default_disk_roots();
}

void set_disk_roots(std::vector<fs::path> roots) {
  std::lock_guard hold(disk_roots_lock);
  replaced_disk_roots = std::move(roots);
}

void set_open_fault(OpenFault fault) { open_fault.store(fault); }

std::string trim_name_end(std::string_view name) {
  auto end = name.find_last_not_of(" .");
  return end == name.npos ? std::string() : std::string(name.substr(0, end + 1));
}

bool is_sensitive_name(std::string_view name) {
  const std::string n = normalise_name(name);
  if (n.empty()) return true;
  if (n.starts_with('.') || n.starts_with("id_")) return true;
  if (std::ranges::find(sensitive_exact_names, n) != sensitive_exact_names.end()) return true;
  if (auto dot = n.rfind('.'); dot != n.npos) {
    std::string_view extension = std::string_view(n).substr(dot + 1);
    if (std::ranges::find(sensitive_extensions, extension) != sensitive_extensions.end()) return true;
  }
  return std::ranges::any_of(sensitive_substrings, [&](std::string_view s) { return n.find(s) != n.npos; });
}

bool has_key_extension(std::string_view name) { return normalise_name(name).ends_with(".key"); }

std::optional<fs::path> canonical_home(const FilesConfig& config) { return resolved_places(config)->home; }

std::vector<fs::path> never_used_roots(const FilesConfig& config) { return resolved_places(config)->never_used; }

bool is_never_used_folder(const FilesConfig& config, const fs::path& path) {
  const auto places = resolved_places(config);
  if (!places->home) return true;
  return std::ranges::any_of(places->never_used, [&](const fs::path& root) { return lies_within(root, path); });
}

std::optional<std::string> check_choosable_folder(const FilesConfig& config, const fs::path& path) {
  auto home = canonical_home(config);
  if (!home) return "Vorn couldn't find your home folder, so no folder can be chosen.";
  if (same_path(*home, path)) return "Choose a folder inside your home folder, like Documents, not the whole of it.";
  auto disk_root = disk_root_of(path);
  std::vector<std::string> on_disk;
  if (disk_root) on_disk = components_below(*disk_root, path);
  if (disk_root && on_disk.size() == 1) return "Choose a folder on that disk, not the whole disk.";
  if (lies_within(*home, path)) {
    if (is_never_used_folder(config, path) || any_component_refused(components_below(*home, path)))
      return std::string(never_looks_there);
    return std::nullopt;
  }
  if (disk_root) {
    on_disk.erase(on_disk.begin());  // the disk's own name is not examined
    if (is_never_used_folder(config, path) || any_component_refused(on_disk)) return std::string(never_looks_there);
    return std::nullopt;
  }
  return "Choose a folder inside your home folder, or on a disk of yours.";
}

std::expected<OwnedFd, int> open_nofollow(int dir, std::string_view name, bool want_folder) {
  if (name.find('\0') != name.npos) return std::unexpected(EINVAL);
  const std::string text(name);
  if (int fault = injected_fault(text.c_str())) return std::unexpected(fault);
  const int at = dir < 0 ? AT_FDCWD : dir;
  const int flags = open_flags;
  // O_DIRECTORY refuses anything but a folder before opening it.
  if (want_folder) {
    int fd = ::openat(at, text.c_str(), flags | O_DIRECTORY);
    if (fd < 0) return std::unexpected(errno);
    return OwnedFd(fd);
  }
  auto entry = open_entry_at(at, text.c_str(), flags);
  if (!entry) return std::unexpected(entry.error());
  return std::move(entry->fd);
}

std::optional<fs::path> fd_real_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::array<char, 4096> buffer{};
  ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  std::string_view path(buffer.data(), static_cast<std::size_t>(n));
  if (!path.starts_with('/')) return std::nullopt;
  // A removed file has no path of its own any more; the kernel then adds " (deleted)" to the
  // last one it had, which a real name may also end with, so only the file itself can tell. A
  // text without it names a file still there (the kernel adds it to whatever lost its last name).
  if (path.ends_with(" (deleted)")) {
    struct stat opened{};
    if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0) return std::nullopt;
    // Still linked elsewhere, while this name went: the text names this file only if it is there.
    struct stat named{};
    if (::lstat(std::string(path).c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
      return std::nullopt;
  }
  return fs::path(path);
}

std::expected<ChosenFolder, FilesCode> open_chosen_folder(const FilesConfig& config, const std::string& stored,
                                                          const std::function<bool()>& before_following) {
  // The everyday case in one call that follows no link, so it waits only where the stored path
  // lies as written. Anything else (a link on the way, a failure, a kernel without openat2) is
  // opened as the stored path leads, after `before_following`.
  std::optional<OwnedFd> plain;
  if (!open_fault.load() && stored.find('\0') == stored.npos)
    if (auto fd = open_path_without_links(stored, open_flags | O_DIRECTORY)) plain = std::move(*fd);
  if (!plain && before_following && !before_following()) return std::unexpected(FilesCode::failed);
  auto fd = plain ? std::expected<OwnedFd, int>(std::move(*plain)) : open_nofollow(-1, stored, true);
  if (!fd) return std::unexpected(is_permission_error(fd.error()) ? FilesCode::permission : FilesCode::folder_gone);
  // Opened in one call with no link on the way, a path in its plain form (no "." or "..", no
  // final slash) leads to the folder it names, as written: asking the kernel for its path again
  // through /proc, the dearest call of a read, would tell nothing more.
  const fs::path written(stored);
  const bool as_written = plain && written.is_absolute() && written.has_filename() && written.lexically_normal() == written;
  auto real = as_written ? std::optional<fs::path>(written) : fd_real_path(fd->get());
  if (!real) return std::unexpected(FilesCode::folder_gone);
  if (!same_path(*real, fs::path(stored)) || check_choosable_folder(config, *real)) return std::unexpected(FilesCode::folder_gone);
  return ChosenFolder{std::move(*fd), std::move(*real)};
}

FolderStatus folder_status(const FilesConfig& config, const std::string& stored, const std::function<bool()>& before_following) {
  auto chosen = open_chosen_folder(config, stored, before_following);
  if (!chosen && chosen.error() == FilesCode::failed) return {FolderState::not_answering, std::nullopt};
  if (!chosen) return {chosen.error() == FilesCode::permission ? FolderState::permission : FolderState::missing, std::nullopt};
  // Opening it for listing by its path is what the system's access rules judge.
  const std::string real = chosen->real.string();
  int error = injected_fault(real.c_str());
  if (!error) {
    int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) error = errno;
    else ::close(fd);
  }
  if (error) return {is_permission_error(error) ? FolderState::permission : FolderState::missing, std::nullopt};
  return {FolderState::ok, chosen->real};
}

PathCheck check_relative_path(std::string_view path) {
  if (path.empty() || path.size() > 1024) return PathCheck::bad_request;
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    bool c1_control = c == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) <= 0x9F &&
                      static_cast<unsigned char>(path[i + 1]) >= 0x80;
    if (c < 0x20 || c == 0x7F || c1_control || c == '\\') return PathCheck::bad_request;
  }
  if (path.front() == '/' || path.front() == '~') return PathCheck::bad_request;
  auto parts = split_slash(path);
  bool refused = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto part = parts[i];
    if (part.empty() || part.size() > 255 || part == "." || part == "..") return PathCheck::bad_request;
    if (is_sensitive_name(part) || (i + 1 < parts.size() && has_key_extension(part))) refused = true;
  }
  return refused ? PathCheck::not_allowed : PathCheck::ok;
}

bool is_symlink_at(int dir, std::string_view name) {
  if (name.find('\0') != name.npos) return false;
  struct stat st{};
  if (::fstatat(dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISLNK(st.st_mode);
}

bool is_keynote_document(int fd, mode_t mode) {
  if (S_ISREG(mode)) {
    std::array<unsigned char, 4> head{};
    std::size_t got = 0;
    while (got < head.size()) {
      ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return head == std::array<unsigned char, 4>{0x50, 0x4B, 0x03, 0x04};
  }
  if (S_ISDIR(mode)) {
    for (std::string_view member : {"Index.zip", "Index.apxl"}) {
      auto opened = open_nofollow(fd, member, false);
      if (!opened) continue;
      auto status = file_status(opened->get());
      if (status && status->is_regular()) return true;
    }
  }
  return false;
}

std::optional<std::string> relative_components(const fs::path& real, const fs::path& folder_real) {
  if (!lies_within(folder_real, real)) return std::nullopt;
  std::string joined;
  for (const auto& part : components_below(folder_real, real)) {
    if (!is_plain_name(part) || !is_valid_utf8(part)) return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

std::expected<std::string, int> read_up_to(int fd, std::uint64_t most, std::uint64_t reserve, ReadSoFar* so_far,
                                           const std::function<bool()>& abandoned) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(most, reserve)));
  char buffer[65536];
  while (bytes.size() < most) {
    if (abandoned && abandoned()) return std::unexpected(ECANCELED);
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, most - bytes.size()));
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (so_far) so_far->add(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  return bytes;
}

bool FileStatus::is_folder() const { return S_ISDIR(mode); }
bool FileStatus::is_regular() const { return S_ISREG(mode); }

std::expected<OpenedFile, FilesCode> open_in_folder(const FilesConfig& config, const std::optional<std::string>& folder_id,
                                                    const std::optional<std::string>& path,
                                                    const std::function<bool()>& before_following) {
  if (!folder_id || !path) return std::unexpected(FilesCode::bad_request);
  switch (check_relative_path(*path)) {
    case PathCheck::ok: break;
    case PathCheck::bad_request: return std::unexpected(FilesCode::bad_request);
    case PathCheck::not_allowed: return std::unexpected(FilesCode::not_allowed);
  }
  auto folder = std::ranges::find_if(config.folders, [&](const Folder& f) { return f.id == *folder_id; });
  if (folder == config.folders.end()) return std::unexpected(FilesCode::bad_request);
  auto chosen = open_chosen_folder(config, folder->path, before_following);
  if (!chosen) return std::unexpected(chosen.error());

  OwnedFd current;
  std::optional<FileStatus> status;
  if (auto plain = open_without_links_below(chosen->fd.get(), *path)) {
    current = std::move(plain->fd);
    status = plain->status;
  } else {
    current = std::move(chosen->fd);
  }
  // Otherwise one openat per component, each relative to the one before, so that not even a
  // folder in the middle can be a link, and each failure is told by where it happened.
  auto parts = status ? std::vector<std::string_view>{} : split_slash(*path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    auto next = open_nofollow(current.get(), parts[i], !last);
    if (!next && next.error() == ENOENT) {
      if (auto spelled = differently_spelled_entry(current.get(), parts[i])) next = open_nofollow(current.get(), *spelled, !last);
    }
    if (!next) {
      int error = next.error();
      if (error == EPERM) return std::unexpected(FilesCode::permission);
      if (error == EACCES || error == ELOOP) return std::unexpected(FilesCode::not_allowed);
      return std::unexpected(is_symlink_at(current.get(), parts[i]) ? FilesCode::not_allowed : FilesCode::not_found);
    }
    current = std::move(*next);
  }
  if (!status) status = file_status(current.get());
  if (!status) return std::unexpected(FilesCode::failed);
  auto real = fd_real_path(current.get());
  if (!real) return std::unexpected(FilesCode::not_allowed);
  auto rel = relative_components(*real, chosen->real);
  if (!rel || rel->empty()) return std::unexpected(FilesCode::not_allowed);
  if (check_relative_path(*rel) != PathCheck::ok || is_never_used_folder(config, *real)) return std::unexpected(FilesCode::not_allowed);
  auto last_slash = rel->rfind('/');
  std::string_view last_name = last_slash == rel->npos ? std::string_view(*rel) : std::string_view(*rel).substr(last_slash + 1);
  if (has_key_extension(last_name) && !is_keynote_document(current.get(), status->mode)) return std::unexpected(FilesCode::not_allowed);
  return OpenedFile{*folder, std::move(*rel), std::move(*real), std::move(current), *status};
}

}  // namespace vorn
