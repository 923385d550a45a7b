#pragma once
// Diffs of the files an agent step changed, against their version at git HEAD. Every git process
// runs with hooks, attribute files, the file-system monitor, external diff programs, pagers,
// transports and credential helpers switched off and the user's and system's configuration
// ignored, since the repository is the agent's work and may have been written to attack us. The
// repository is the person's folder, which may lie on a mount that stops answering: every git
// process is killed with its group at a deadline.
#include "core/outside_work.hpp"
#include "platform/child_process.hpp"
#include "workspace/session_event.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Fills in `diff` for items without one; never changes anything else, nor the list's order or
// length. Blocking: starts git processes one after the other; items not reached by `deadline`
// keep no diff.
std::vector<FileChange> gitsafe_diffs(const std::filesystem::path& folder, std::vector<FileChange> changes,
                                      OutsideDeadline deadline);

// The same on a worker of its own, waited for on this thread for `bound` at most (counted against
// the folder's mount when left behind); the folder's sentence when it did not answer in time.
std::expected<std::vector<FileChange>, std::string> diffs_within(const std::filesystem::path& folder,
                                                                 std::vector<FileChange> changes,
                                                                 std::chrono::steady_clock::duration bound);

// A git process in `folder`, not yet started, with the fixed switches; callers append the
// sub-command. Output piped, input and errors on the null device, in a process group of its own.
ChildCommand safe_git(const std::filesystem::path& folder);

// Runs git with the three arguments: true when git could not be started or did not end by
// `deadline`, or when it succeeded and printed something.
bool git_config_hit(const std::filesystem::path& folder, std::string_view a, std::string_view b, std::string_view c,
                    OutsideDeadline deadline);

// Whether the path may be named to git: relative, no ".." step, no leading "-", no line breaks
// or NUL.
bool git_path_ok(std::string_view path);

// The file's text at HEAD; nothing for a missing, binary or oversized object, a partial clone,
// a git not done by `deadline`, or any failure.
std::optional<std::string> head_version(const std::filesystem::path& folder, std::string_view path,
                                        OutsideDeadline deadline);

// A unified diff with three lines of context; nothing when no line changed. Cut after 200,000
// bytes.
std::optional<std::string> unified_diff(std::string_view path, std::string_view old_text, std::string_view new_text,
                                        bool old_missing);

}  // namespace vorn
