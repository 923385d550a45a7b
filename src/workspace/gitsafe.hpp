#pragma once
// Diffs of the files an agent step changed, against their version at git HEAD. Every git process
// runs with hooks, attribute files, the file-system monitor, external diff programs, pagers,
// transports and credential helpers switched off and the user's and system's configuration
// ignored, since the repository is the agent's work and may have been written to attack us.
#include "platform/child_process.hpp"
#include "workspace/session_event.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Fills in `diff` for items without one; never changes anything else, nor the list's order or
// length. Blocking: starts git processes one after the other.
std::vector<FileChange> gitsafe_diffs(const std::filesystem::path& folder, std::vector<FileChange> changes);

// A git process in `folder`, not yet started, with the fixed switches; callers append the
// sub-command. Output piped, input and errors on the null device, in our own process group.
ChildCommand safe_git(const std::filesystem::path& folder);

// Runs git with the three arguments: true when git could not be started, or when it succeeded
// and printed something.
bool git_config_hit(const std::filesystem::path& folder, std::string_view a, std::string_view b, std::string_view c);

// Whether the path may be named to git: relative, no ".." step, no leading "-", no line breaks
// or NUL.
bool git_path_ok(std::string_view path);

// The file's text at HEAD; nothing for a missing, binary or oversized object, a partial clone,
// or any failure.
std::optional<std::string> head_version(const std::filesystem::path& folder, std::string_view path);

// A unified diff with three lines of context; nothing when no line changed. Cut after 200,000
// bytes.
std::optional<std::string> unified_diff(std::string_view path, std::string_view old_text, std::string_view new_text,
                                        bool old_missing);

}  // namespace vorn
