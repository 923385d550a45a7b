/*
 * Builds a session's folder tree, writes files into its home and removes the tree when the handle
 * is destroyed. make_session_folders must run first, since write_home_file opens `home` but
 * doesn't create it. The writer goes down from `home` one name at a time through open descriptors,
 * so a link on the way is refused rather than followed.
 */
#include "workspace/session_home.hpp"

#include "core/os_error.hpp"
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vorn {
namespace {

constexpr const char* session_sub_folders[] = {"home/.claude",      "home/.codex",       "home/.config",
                                               "home/.local/share", "home/.local/state", "home/.cache",
                                               "cache",             "tmp"};

}  // namespace

std::optional<std::vector<std::string>> plain_components(std::string_view relative) {
  // A zero byte is refused because the names go to the system as C strings, which would end there.
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound includes the end, so a trailing slash gives one last empty piece: "a/" yields "a",
  // then "", and stops with start at 3.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string part(relative.substr(start, end - start));
    // "a//b" and a trailing "/" name the same file as "a/b": empty pieces are skipped.
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) parts.push_back(std::move(part));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

OwnedFd open_folder_at(int parent, const char* name) {
  return OwnedFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::expected<void, std::string> make_session_folders(const std::filesystem::path& session) {
  if (::mkdir(session.c_str(), 0777) != 0) return std::unexpected(os_error_text(errno));
  for (const char* sub : session_sub_folders) {
    std::error_code error;
    std::filesystem::create_directories(session / sub, error);
    if (error) return std::unexpected(os_error_text(error));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> write_home_file(const std::filesystem::path& session,
                                                                  std::string_view relative, std::string_view bytes) {
  auto parts = plain_components(relative);
  if (!parts) return std::unexpected("bad path");
  const std::filesystem::path home = session / "home";
  OwnedFd folder = open_folder_at(AT_FDCWD, home.c_str());
  if (!folder) return std::unexpected("the session's sandbox folder isn't sound");

  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const std::string& name = (*parts)[i];
    OwnedFd next = open_folder_at(folder.get(), name.c_str());
    // Only a missing folder is created; a link or a file fails with another error and is refused.
    // The new folder is opened with the same flags, so it gets the same check.
    if (!next && errno == ENOENT) {
      if (::mkdirat(folder.get(), name.c_str(), 0700) != 0) return std::unexpected("couldn't make " + name);
      next = open_folder_at(folder.get(), name.c_str());
    }
    if (!next) return std::unexpected(name + " isn't a plain folder");
    folder = std::move(next);
  }

  const std::string& file_name = parts->back();
  ::unlinkat(folder.get(), file_name.c_str(), 0);
  // The unlink above removes a link itself, not its target, and O_EXCL then insists on a new file.
  // A folder of that name survives the unlink and makes this fail.
  OwnedFd file(::openat(folder.get(), file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::unexpected("couldn't make " + std::string(relative));
  // One write may take only part: of 10 bytes, perhaps 6 now and 4 on the next round.
  while (!bytes.empty()) {
    ssize_t wrote = ::write(file.get(), bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(os_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // The umask can clear bits of the mode given at creation; this sets it exactly.
  if (::fchmod(file.get(), 0600) != 0) return std::unexpected(os_error_text(errno));
  return home / std::string(relative);
}

SessionDirFolder::~SessionDirFolder() {
  // With an error_code, a failed removal is dropped instead of throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vorn
