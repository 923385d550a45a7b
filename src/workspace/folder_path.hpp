#pragma once
// Paths the interface names relative to a folder the person chose, resolved so that they can
// never lead outside it.
#include "core/owned_fd.hpp"

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

// The target's canonical path, which always lies inside the folder's canonical path; or one of
// "path must be inside the folder", "the folder is no longer there", "no such file". An empty
// relative path is the folder itself.
std::expected<std::filesystem::path, std::string> resolve_in_folder(const std::filesystem::path& folder,
                                                                    std::string_view relative);

// A file or folder inside a chosen folder, opened relative to the folder's descriptor: a link
// swapped in after any earlier check still cannot lead out of the folder. `within` is where the
// opened entry lies now below the folder (empty for the folder itself), `info` its own metadata.
struct OpenedInFolder {
  OwnedFd fd;
  struct stat info {};
  std::filesystem::path within;
};

// The same rules and sentences as resolve_in_folder, for the folder open at `folder`; `flags`
// are open's, used only for a folder or a regular file. Anything else (a named pipe, a socket, a
// device) is never opened: its `fd` is an O_PATH descriptor that reads nothing, and the failure
// to open a file is the system's text for it.
std::expected<OpenedInFolder, std::string> open_in_folder(int folder, std::string_view relative, int flags);

// Whether `inside` is `root` or lies below it, whole components compared.
bool lies_within(const std::filesystem::path& root, const std::filesystem::path& inside);

}  // namespace vorn
