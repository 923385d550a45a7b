#pragma once
// Diffs of the files an agent step changed, against their version at git HEAD. Every git process
// runs with hooks, attribute files, the file-system monitor, external diff programs, pagers,
// transports and credential helpers switched off and the user's and system's configuration
// ignored, since the repository is the agent's work and may have been written to attack us. The
// repository is the person's folder, which may lie on a mount that stops answering: every git
// process is killed with its group once it stops answering.
#include "platform/child_process.hpp"
#include "workspace/session_event.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// How long a step's diffs may go without a sign of life (a byte from git or from a file, an item
// done, git itself running: on a slow folder it makes many calls before its first byte) before
// the folder counts as not answering. A git that keeps answering is alive, however busy the
// machine: this bounds a hang, not the work.
inline constexpr std::chrono::seconds diffs_stall_limit{10};
// How long a step's diffs may take in all: the turn's output is not read and a stop is not obeyed
// while they are made, so even a live git is cut short here.
inline constexpr std::chrono::seconds diffs_time_cap{60};

struct DiffBounds {
  std::chrono::steady_clock::duration stall = diffs_stall_limit;
  std::chrono::steady_clock::duration cap = diffs_time_cap;
};

enum class DiffsCut : std::uint8_t {
  none,         // every item was looked at
  stalled,      // nothing moved for the stall limit: the folder does not answer
  out_of_time,  // the work was alive but reached the time cap
};

struct StepDiffs {
  std::vector<FileChange> files;  // the whole list; the diffs made before a cut are kept
  DiffsCut cut = DiffsCut::none;
  std::size_t looked_at = 0;  // items done before the end or the cut
};

// Fills in `diff` for items without one; never changes anything else, nor the list's order or
// length. Blocking, on the calling thread: the repository is asked once whether it may be read, one
// `git ls-tree` names the files' blobs at HEAD and one `git cat-file --batch` reads them. Stops,
// keeping what it made, once nothing has moved for `stall`.
std::vector<FileChange> gitsafe_diffs(const std::filesystem::path& folder, std::vector<FileChange> changes,
                                      std::chrono::steady_clock::duration stall = diffs_stall_limit);

// The same on a worker of its own (counted against the folder's mount when left behind), waited
// for on this thread while it shows signs of life and until the time cap.
StepDiffs diffs_within(const std::filesystem::path& folder, std::vector<FileChange> changes, DiffBounds bounds = {});

// A git process in `folder`, not yet started, with the fixed switches; callers append the
// sub-command. Output piped, input and errors on the null device, in a process group of its own.
ChildCommand safe_git(const std::filesystem::path& folder);

// Whether the path may be named to git: relative, no ".." step, no leading "-", no line breaks
// or NUL.
bool git_path_ok(std::string_view path);

// A unified diff with three lines of context; nothing when no line changed. Cut after 200,000
// bytes.
std::optional<std::string> unified_diff(std::string_view path, std::string_view old_text, std::string_view new_text,
                                        bool old_missing);

}  // namespace vorn
