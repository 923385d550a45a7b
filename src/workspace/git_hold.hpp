#pragma once
// What git acts on by itself in a repository: the hooks, the settings of its config (and of the files
// that config includes, some of which name programs), and every repository git would find in a folder. A
// sandboxed turn may write all of them (its folder is writable, `.git` too), and the person's own
// git would later run what it wrote, outside the sandbox and with the person's rights.
// So these places are read before the turn and again once everything the turn started is gone. A
// change is set aside for the person and what was there before put back, unless it is git's own
// bookkeeping: a new repository's defaults and sample hooks, an identity, an upstream, a remote's
// address. Which settings run programs is not listed: every other setting is held.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

enum class GitPlaceKind : std::uint8_t { config, hook, included };

// One config entry as git lists it: the key (section and name lower-cased, subsection as written)
// and the value, none for a bare key.
using GitConfigEntry = std::pair<std::string, std::optional<std::string>>;

struct GitPlace {
  GitPlaceKind kind = GitPlaceKind::hook;
  std::filesystem::path git_dir;  // the repository it belongs to: what is held from it is kept there
  bool exists = false;
  bool regular = false;
  unsigned mode = 0;
  std::string bytes;        // a regular file's text, unless larger than the read limit
  std::string oversized;    // else its size, change time and inode
  std::optional<std::vector<GitConfigEntry>> entries;  // a config git could read
};

struct GitPlaces {
  std::map<std::filesystem::path, GitPlace> places;
  bool complete = true;  // every folder was looked at (within the count and time the look allows)
};

// Every repository git could find in or through `folder` and the places it runs from. Blocking;
// reads the person's folder (call it on a folder worker).
GitPlaces read_git_places(const std::filesystem::path& folder);

struct HeldGitChange {
  std::filesystem::path place;
  std::optional<std::filesystem::path> kept;  // the turn's version now; none when the turn removed it
};
struct GitHold {
  std::vector<HeldGitChange> held;
  std::vector<std::string> failures;  // what could not be set aside or put back, and why
  bool complete = true;               // both readings looked at every folder
};

// Reads the places again and holds every change since `before` that is not git's bookkeeping: the
// turn's version is moved into the repository's `vorn-held/<stamp>` folder, where git never looks,
// and the earlier version put back (or the place removed when it had none; a new config keeps its
// bookkeeping entries). Blocking.
GitHold hold_git_changes(const std::filesystem::path& folder, const GitPlaces& before, std::string_view stamp);

// What the person is told of a hold; nothing when nothing was held and the look was whole.
std::optional<std::string> git_hold_notice(const std::filesystem::path& folder, const GitHold& hold);

// Whether an entry's change is git's own bookkeeping, which a turn's ordinary work writes.
bool is_git_bookkeeping(const GitConfigEntry& entry);

}  // namespace vorn
