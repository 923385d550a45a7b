#pragma once
// A session's own folder: the private home, cache and temporary folder an agent gets inside the
// sandbox (kept for all turns of the session, so what an agent leaves for its next turn is still
// there), the writer that puts files into that home without ever following a link, and the
// shared handle whose last release removes the folder.
#include "platform/child_process.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Creates the session folder (its parent must exist, the folder must not) and inside it
// home/.claude, home/.codex, home/.config, home/.local/share, home/.local/state, home/.cache,
// cache and tmp. Answers the operating system's text of the first failure.
std::expected<void, std::string> make_session_folders(const std::filesystem::path& session);

// The components of a relative path made only of plain names; nothing otherwise. Empty pieces
// ("a//b", a trailing "/") are skipped.
std::optional<std::vector<std::string>> plain_components(std::string_view relative);
// A folder opened read-only below `parent` without following a link at `name`.
OwnedFd open_folder_at(int parent, const char* name);

// Writes `bytes` to home/<relative> inside the session folder, creating missing folders (0700),
// replacing an existing file, mode 0600. No link is followed on the way. Answers the full path.
std::expected<std::filesystem::path, std::string> write_home_file(const std::filesystem::path& session,
                                                                  std::string_view relative, std::string_view bytes);

// The shared handle on one session folder; the last holder's release removes the folder.
class SessionDirFolder {
 public:
  explicit SessionDirFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~SessionDirFolder();
  SessionDirFolder(const SessionDirFolder&) = delete;
  SessionDirFolder& operator=(const SessionDirFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
using SessionDir = std::shared_ptr<const SessionDirFolder>;

inline SessionDir make_session_dir(std::filesystem::path path) {
  return std::make_shared<const SessionDirFolder>(std::move(path));
}

}  // namespace vorn
