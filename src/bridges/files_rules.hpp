#pragma once
// What Files may touch: which folders may be chosen, which names are never shown or read, how a
// path sent by the assistant is checked, and how a file inside a chosen folder is opened so that no
// symbolic link is ever followed. Functions over paths, names and descriptors; nothing is kept
// between calls but what a published configuration resolved (its home and never-used folders).
#include "bridges/files_codes.hpp"
#include "bridges/files_state.hpp"
#include "ground/settings.hpp"
#include "platform/child_process.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace vorn {

class ReadSoFar;

// not_answering: the folder's check did not come back in time (a mount whose server is gone).
enum class FolderState : std::uint8_t { ok, permission, missing, not_answering };
std::string_view folder_state_name(FolderState state);

// Folders whose direct children are whole disks ("/mnt/Disk" is a disk, "/mnt/Disk/Photos" a
// folder on it). The default names the usual mount folders; tests replace it.
std::vector<std::filesystem::path> disk_roots();
void set_disk_roots(std::vector<std::filesystem::path> roots);

// Tests run as root, where the system never refuses an open: this hook, given the name about to
// be opened, answers an error number to fail with instead (0 lets the open go ahead).
using OpenFault = int (*)(const char* name);
void set_open_fault(OpenFault fault);

std::string trim_name_end(std::string_view name);  // without the spaces and dots at its end
bool is_sensitive_name(std::string_view name);
bool has_key_extension(std::string_view name);  // ends in ".key", case and trailing dots aside

std::optional<std::filesystem::path> canonical_home(const FilesConfig& config);
// The subtrees never used: the home folder's Library, hidden and key folders, and the
// application's own folders, canonical where they exist. Only meaningful with a home folder.
std::vector<std::filesystem::path> never_used_roots(const FilesConfig& config);
// Always true without a home folder.
bool is_never_used_folder(const FilesConfig& config, const std::filesystem::path& path);
// Nothing when the canonical path may be chosen, else the sentence that refuses it.
std::optional<std::string> check_choosable_folder(const FilesConfig& config, const std::filesystem::path& path);

// Read-only, non-blocking, close-on-exec, never following a final link; `dir` -1 resolves from the
// current folder. Only a folder or a regular file is opened: anything else (a named pipe, a
// socket, a device) comes back as an O_PATH descriptor that reads nothing, for its status and path
// alone. The error is the system's error number.
std::expected<OwnedFd, int> open_nofollow(int dir, std::string_view name, bool want_folder);
// The path the descriptor refers to now; nothing for a deleted file or anything without a path.
std::optional<std::filesystem::path> fd_real_path(int fd);

struct ChosenFolder {
  OwnedFd fd;
  std::filesystem::path real;
};
// The chosen folder as it was chosen, or permission / folder_gone (moved, replaced by a link, or
// no longer allowed by the rules). `before_following` is asked before a stored path that does not
// open without following a link is opened as it leads; false fails with `failed`.
std::expected<ChosenFolder, FilesCode> open_chosen_folder(const FilesConfig& config, const std::string& stored,
                                                          const std::function<bool()>& before_following = {});

struct FolderStatus {
  FolderState state = FolderState::missing;
  std::optional<std::filesystem::path> real;
};
// `before_following` as for open_chosen_folder; false gives not_answering.
FolderStatus folder_status(const FilesConfig& config, const std::string& stored,
                           const std::function<bool()>& before_following = {});

struct FolderRow {
  Folder folder;
  FolderState state;
};

// ok, bad_request (bad_request always wins) or not_allowed; a path of the assistant's.
enum class PathCheck : std::uint8_t { ok, bad_request, not_allowed };
PathCheck check_relative_path(std::string_view path);

bool is_symlink_at(int dir, std::string_view name);
// Reads until end of file or until `most` bytes are held, reserving room for `reserve` first, and
// hands each piece to `so_far` as it comes when one is given. The error is the system's number;
// ECANCELED once `abandoned` says the caller left (looked at between reads: a disk that trickles
// would otherwise keep a given-up read, and its mount's place, for hours).
std::expected<std::string, int> read_up_to(int fd, std::uint64_t most, std::uint64_t reserve, ReadSoFar* so_far = nullptr,
                                           const std::function<bool()>& abandoned = {});
bool is_keynote_document(int fd, mode_t mode);
// The part of `real` below `folder_real`, joined by "/" (empty for the folder itself); nothing
// when it is not below, or a component is not a plain UTF-8 name.
std::optional<std::string> relative_components(const std::filesystem::path& real, const std::filesystem::path& folder_real);

struct FileStatus {
  mode_t mode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;              // seconds since 1970; 0 when earlier or unknown
  std::optional<std::int64_t> created;    // when the file system keeps it
  bool is_folder() const;
  bool is_regular() const;
};

struct OpenedFile {
  Folder folder;
  std::string rel;  // the real path below the folder's real path
  std::filesystem::path real;
  OwnedFd fd;
  FileStatus status;
};
// `before_following` as for open_chosen_folder.
std::expected<OpenedFile, FilesCode> open_in_folder(const FilesConfig& config, const std::optional<std::string>& folder_id,
                                                    const std::optional<std::string>& path,
                                                    const std::function<bool()>& before_following = {});

}  // namespace vorn
