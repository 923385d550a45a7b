/*
 * Takes a snapshot of the hooks and config files of the git repositories under a folder, compares
 * it with a second one, and undoes the differences that aren't routine. `read_git_places` walks
 * the folder and records each place by its resolved path; its result must be taken before a turn
 * and handed to `hold_git_changes` after it. That function walks again, goes through the paths of
 * both snapshots, moves a changed place into its repository's held folder and then writes the
 * earlier bytes back. Its result, with what was held, what failed and whether both walks were
 * complete, is what `git_hold_notice` turns into text.
 */
#include "workspace/git_hold.hpp"

#include "core/owned_fd.hpp"
#include "core/replace_file.hpp"
#include "platform/child_process.hpp"
#include "workspace/login_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// How many entries of the folder are looked at for repositories, before and after a turn, and for
// how long: a project with its installed packages on a local disk stays well below both; on a slow
// share the turn starts with what was seen by then.
constexpr std::size_t walk_limit = 200000;
constexpr auto walk_time_limit = std::chrono::seconds(20);
// What is read of one place to compare it; a larger one is compared by size, time and inode.
constexpr std::size_t place_read_limit = 16 * 1024 * 1024;
// Bounds one run of `git config`, not the walk; a run that takes longer leaves that place without
// entries.
constexpr auto config_read_limit = std::chrono::seconds(20);
// Where git keeps what `git init` copies into a new repository.
constexpr const char* git_templates = "/usr/share/git-core/templates";
// Lies directly in the repository's git folder. The walk goes on from there only into `modules`
// and `worktrees`, so it doesn't descend into what is held here.
constexpr const char* held_folder = "vorn-held";

// Gives one file the same key by whatever route it was reached. The part that exists has its links
// resolved and the rest is only normalized, so a place that isn't there yet has a key too.
fs::path resolved_place(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

// `lstat` doesn't follow links, so a link whose target is gone still counts as something that must
// be moved away.
bool something_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// An empty file gives an empty string; nullopt means it couldn't be opened or read, isn't a
// regular file or is larger than `limit`. O_NONBLOCK keeps the open from waiting on a named pipe
// without a writer, which the fstat then turns away.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    // Checked on the bytes really read, so a file that grows meanwhile stays bounded too. A file
    // of exactly `limit` bytes is still accepted.
    if (text.size() + std::size_t(got) > limit) return std::nullopt;
    text.append(buffer, std::size_t(got));
  }
}

// The entries of a config text, read by git itself so that nothing it would see is missed. The
// text goes through a private file outside the person's folder; includes are not followed (their
// files are places of their own).
std::optional<std::vector<GitConfigEntry>> config_entries(const std::string& text) {
  const char* base = std::getenv("TMPDIR");
  std::string name = std::string(base && *base ? base : "/tmp") + "/vorn-config-XXXXXX";
  OwnedFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return std::nullopt;
  bool written = true;
  // A write may take only part of the text, so `at` moves on by what was taken. An empty text
  // skips the loop and counts as written.
  for (std::size_t at = 0; at < text.size() && written;) {
    const ssize_t put = ::write(fd.get(), text.data() + at, text.size() - at);
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) at += std::size_t(put);
  }
  std::optional<std::vector<GitConfigEntry>> entries;
  auto git = find_executable("git", login_path());
  if (written && git) {
    ChildCommand command{.program = git->string(), .args = {"config", "--no-includes", "--file", name, "--list", "-z"}};
    command.cwd = "/";
    // The environment and the working directory keep settings from elsewhere out of the list: what
    // comes back should be this text's entries alone.
    command.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    command.env_removed = {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"};
    auto run = run_captured(std::move(command), config_read_limit);
    // Only a normal exit with status 0 yields entries. An empty list means a config without
    // settings, while nullopt means its contents are unknown, and callers treat the two
    // differently.
    if (run && !run->timed_out && WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0) {
      entries.emplace();
      for (std::size_t at = 0; at < run->out.size();) {
        std::size_t end = run->out.find('\0', at);
        if (end == std::string::npos) end = run->out.size();
        const std::string_view item(run->out.data() + at, end - at);
        // With -z, a newline parts key from value and a NUL ends the entry. "core.bare\nfalse"
        // becomes the key core.bare with the value false; "core.bare" alone, written without "=",
        // gets no value. Only the first newline splits, so a value may hold more of them.
        const auto line = item.find('\n');
        if (line == std::string_view::npos) {
          entries->emplace_back(std::string(item), std::nullopt);
        } else {
          entries->emplace_back(std::string(item.substr(0, line)), std::string(item.substr(line + 1)));
        }
        at = end + 1;
      }
    }
  }
  ::unlink(name.c_str());
  return entries;
}

// A place that can't be looked up comes back with `exists` unset. `stat` follows links, so a
// linked hook is compared by its target's contents and mode.
GitPlace read_place(GitPlaceKind kind, const fs::path& git_dir, const fs::path& path) {
  GitPlace place{.kind = kind, .git_dir = git_dir};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return place;
  place.exists = true;
  place.regular = S_ISREG(info.st_mode);
  place.mode = info.st_mode & 07777;
  if (!place.regular) return place;
  // A regular file that is too large or can't be read gets a fingerprint instead of bytes, such as
  // "20000000:1700000000.5:42" for size, change time and inode. It shows that something changed,
  // but the file can't be put back from it. Hooks are not config text, so no entries are read for
  // them.
  if (auto text = std::size_t(info.st_size) <= place_read_limit ? read_small_file(path, place_read_limit) : std::nullopt) {
    place.bytes = std::move(*text);
    if (kind != GitPlaceKind::hook) place.entries = config_entries(place.bytes);
  } else {
    place.oversized = std::to_string(info.st_size) + ":" + std::to_string(info.st_ctim.tv_sec) + "." +
                      std::to_string(info.st_ctim.tv_nsec) + ":" + std::to_string(info.st_ino);
  }
  return place;
}

// The mode counts, so making an existing hook executable is a change even when its bytes stay the
// same. `entries` is left out because it is derived from `bytes`.
bool same_place(const GitPlace& a, const GitPlace& b) {
  return a.exists == b.exists && a.regular == b.regular && a.mode == b.mode && a.bytes == b.bytes &&
         a.oversized == b.oversized;
}

// The last entry wins, as git does for a setting with one value; entries without a value are
// passed over. Keys must be given in lower case, as git lists section and variable names. The
// result points into `entries`, which must outlive it, and is empty when the key isn't found.
std::string_view last_value(const std::vector<GitConfigEntry>& entries, std::string_view key) {
  std::string_view value;
  for (const auto& [name, text] : entries)
    if (name == key && text) value = *text;
  return value;
}

// Whether git takes the folder for a repository: a HEAD that reads as one, and objects and refs
// or the common folder of a linked worktree.
bool is_git_dir(const fs::path& folder) {
  auto head = read_small_file(folder / "HEAD", 4096);
  if (!head) return false;
  // HEAD either names a ref or starts with 40 lower-case hex digits; a longer SHA-256 id passes by
  // its first 40.
  const bool head_reads = head->starts_with("ref: ") ||
                          (head->size() >= 40 && std::all_of(head->begin(), head->begin() + 40, [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                           }));
  std::error_code error;
  return head_reads && ((fs::is_directory(folder / "objects", error) && fs::is_directory(folder / "refs", error)) ||
                        fs::is_regular_file(folder / "commondir", error));
}

// The path a pointer file names ("gitdir: X" or a bare path), relative to the file's folder.
std::optional<fs::path> pointed_at(const fs::path& file, bool gitdir_line) {
  // For example, /p/sub/.git holding "gitdir: ../.git/modules/sub" gives /p/.git/modules/sub. Only
  // the first line is read.
  auto text = read_small_file(file, 4096);
  if (!text) return std::nullopt;
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  if (gitdir_line) {
    if (!line.starts_with("gitdir:")) return std::nullopt;
    line.remove_prefix(7);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  // Without this, an empty name would resolve to the file's own folder.
  if (line.empty()) return std::nullopt;
  const fs::path named(line);
  return resolved_place(named.is_absolute() ? named : file.parent_path() / named);
}

// One walk's shared state. `walk` and `add_git_dir` call each other, so the deadline, the count of
// entries and `found.complete` live here and hold for the nested walks as well.
struct RepositoryWalk {
  std::chrono::steady_clock::time_point deadline;
  GitPlaces found;
  std::set<fs::path> git_dirs;
  std::size_t seen = 0;

  // The first reading of a path stays. The check comes before `read_place` because reading a
  // config starts git.
  void add_place(GitPlaceKind kind, const fs::path& git_dir, const fs::path& path) {
    if (!found.places.contains(path)) found.places.emplace(path, read_place(kind, git_dir, path));
  }

  // Records whatever the folder holds, whether or not git knows a hook of that name. A folder that
  // doesn't exist sets `error` and adds nothing.
  void add_hooks(const fs::path& git_dir, const fs::path& hooks) {
    std::error_code error;
    for (fs::directory_iterator entries(hooks, error), end; !error && entries != end; entries.increment(error)) {
      if (++seen > walk_limit) {
        found.complete = false;
        return;
      }
      add_place(GitPlaceKind::hook, git_dir, hooks / entries->path().filename());
    }
  }

  // A config file and, as git reads them, the files it includes (relative to its own folder, as
  // deep as git follows them); their entries are gathered into `settings`.
  void add_config(GitPlaceKind kind, const fs::path& git_dir, const fs::path& path, int depth,
                  std::vector<GitConfigEntry>& settings) {
    constexpr int include_depth = 10;  // git's own limit
    // Files that include each other end here, as the second visit finds the path already recorded.
    // The config itself is depth 0, so includes are read down to depth 10.
    if (found.places.contains(path) || depth > include_depth) return;
    add_place(kind, git_dir, path);
    const GitPlace& config = found.places.at(path);
    if (!config.entries) return;
    for (const auto& entry : *config.entries) {
      // An included file's entries land right after the line that includes it, the order in which
      // git applies them, and `last_value` relies on that order.
      settings.push_back(entry);
      const auto& [key, value] = entry;
      // The condition of an `includeif` isn't evaluated: its file is recorded whether or not the
      // condition holds now.
      const bool include = key == "include.path" || (key.starts_with("includeif.") && key.ends_with(".path"));
      if (include && value && !value->empty() && !value->starts_with("~")) {
        const fs::path named(*value);
        add_config(GitPlaceKind::included, git_dir,
                   resolved_place(named.is_absolute() ? named : path.parent_path() / named), depth + 1, settings);
      }
    }
  }

  void add_git_dir(const fs::path& given) {
    const fs::path git_dir = resolved_place(given);
    // The folder is entered in the set before anything is followed from it. A linked worktree
    // points to its common folder, whose `worktrees` leads back to it, and this ends that circle.
    if (!git_dirs.insert(git_dir).second || !is_git_dir(git_dir)) return;
    std::vector<GitConfigEntry> settings;
    // Both files fill the same list, so a value in config.worktree, read second, overrides the one
    // in config.
    for (const char* name : {"config", "config.worktree"}) add_config(GitPlaceKind::config, git_dir, git_dir / name, 0, settings);
    add_hooks(git_dir, git_dir / "hooks");
    // Hooks found elsewhere: a relative path is taken from where the hooks run, the worktree.
    if (const std::string_view hooks_path = last_value(settings, "core.hookspath");
        !hooks_path.empty() && !hooks_path.starts_with("~")) {
      const fs::path named(hooks_path);
      // With /p/.git, a hooks path of tools/hooks means /p/tools/hooks. A git folder of another
      // name, such as a bare repository, is itself the starting point.
      const fs::path worktree = git_dir.filename() == ".git" ? git_dir.parent_path() : git_dir;
      add_hooks(git_dir, resolved_place(named.is_absolute() ? named : worktree / named));
    }
    // A linked worktree at /p/.git/worktrees/x usually holds "../.." here, which gives /p/.git,
    // where the shared config and hooks are.
    if (auto common = pointed_at(git_dir / "commondir", false)) add_git_dir(*common);
    for (const char* inner : {"modules", "worktrees"}) walk(git_dir / inner);
  }

  // Breadth first, so that what lies near the top is looked at before a limit is reached.
  void walk(const fs::path& root) {
    std::deque<fs::path> folders{root};
    while (!folders.empty() && found.complete) {
      const fs::path folder = std::move(folders.front());
      folders.pop_front();
      std::error_code error;
      // Looked at without following links, so a linked folder can't lead the walk elsewhere or
      // round in a circle. A root that doesn't exist, such as a missing `modules`, is passed over
      // here.
      if (!fs::is_directory(fs::symlink_status(folder, error))) continue;
      // The listing is gathered first because a HEAD may come late in it, and whether this is a
      // git folder decides if its subfolders are queued at all.
      std::vector<std::pair<fs::path, fs::file_status>> entries;
      bool has_head = false;
      for (fs::directory_iterator listing(folder, fs::directory_options::skip_permission_denied, error), end;
           !error && listing != end; listing.increment(error)) {
        if (++seen > walk_limit || std::chrono::steady_clock::now() > deadline) {
          // Ends the outer walks too, since their loops test the same flag. What was recorded so
          // far stays in `found`.
          found.complete = false;
          return;
        }
        const fs::file_status status = listing->symlink_status(error);
        if (error) break;
        has_head = has_head || listing->path().filename() == "HEAD";
        entries.emplace_back(listing->path(), status);
      }
      // Objects and refs are not walked: `add_git_dir` has already gone where further repositories
      // can lie.
      if (has_head && is_git_dir(folder)) {
        add_git_dir(folder);
        continue;
      }
      for (const auto& [path, status] : entries) {
        // A `.git` that is a real folder is queued like others and recognized by its HEAD when its
        // turn comes.
        if (path.filename() == ".git" && !fs::is_directory(status)) {
          // A worktree's or submodule's pointer, or a link: git follows both.
          if (fs::is_symlink(status)) {
            add_git_dir(path);
          } else if (auto target = pointed_at(path, true)) {
            add_git_dir(*target);
          }
        } else if (fs::is_directory(status)) {
          folders.push_back(path);
        }
      }
    }
  }
};

// A sample or hook git's own templates carry, as `git init` writes it.
bool is_template_hook(const fs::path& place, const GitPlace& now) {
  // The name and the bytes must both match: a template's text under another hook's name doesn't
  // pass, nor does an empty file or one without a template.
  if (!now.regular || now.bytes.empty()) return false;
  auto text = read_small_file(fs::path(git_templates) / "hooks" / place.filename(), place_read_limit);
  return text && *text == now.bytes;
}

bool remote_address_is_plain(const GitConfigEntry& entry) {
  // "<helper>::<address>" starts a program of that name, `ext::` any command.
  return !entry.second || entry.second->find("::") == std::string::npos;
}

bool config_change_is_bookkeeping(const GitPlace& before, const GitPlace& now) {
  // A config that was there and is gone never counts as bookkeeping, so it gets put back.
  if (!now.exists) return !before.exists;
  // Unknown entries can't be compared, so such a change is held.
  if ((before.exists && !before.entries) || !now.entries) return false;
  const std::vector<GitConfigEntry> none;
  std::vector<GitConfigEntry> old_entries = before.exists ? *before.entries : none;
  std::vector<GitConfigEntry> new_entries = *now.entries;
  // The set difference needs sorted input. A changed value appears twice, old and new:
  // branch.main.remote going from origin to fork gives two entries, both bookkeeping, so the
  // change passes. One added core.hookspath makes the whole change fail. If only comments differ,
  // nothing is left to test and it passes.
  std::ranges::sort(old_entries);
  std::ranges::sort(new_entries);
  std::vector<GitConfigEntry> changed;
  std::ranges::set_symmetric_difference(old_entries, new_entries, std::back_inserter(changed));
  return std::ranges::all_of(changed, is_git_bookkeeping);
}

bool change_is_bookkeeping(const fs::path& path, const GitPlace& before, const GitPlace& now) {
  switch (now.kind) {
    case GitPlaceKind::config:
      return config_change_is_bookkeeping(before, now);
    case GitPlaceKind::hook:
      // Only a hook that is new can pass; one that was there and now differs is held even if it
      // matches a template.
      return !before.exists && is_template_hook(path, now);
    case GitPlaceKind::included:
      return false;
  }
  return false;
}

// Escapes quotes, backslashes and newlines, so that a value stays within its own line and can't
// begin another key or section: a"b becomes "a\"b".
std::string quoted_config_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// A config holding only the bookkeeping entries of `entries`, in their order.
std::string bookkeeping_config(const std::vector<GitConfigEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    // Entries without a value are dropped, even where the key is bookkeeping.
    if (!is_git_bookkeeping(entry) || !entry.second) continue;
    const std::string& key = entry.first;
    // The first and last dots bound the subsection, which may hold dots itself: branch.v1.2.remote
    // gives [branch "v1.2"] and remote. With one dot, as in core.bare, there is no subsection.
    // Each entry gets its own header, since git accepts repeated sections.
    const auto first = key.find('.');
    const auto last = key.rfind('.');
    text += "[" + key.substr(0, first);
    if (last != first) text += " " + quoted_config_text(std::string_view(key).substr(first + 1, last - first - 1));
    text += "]\n\t" + key.substr(last + 1) + " = " + quoted_config_text(*entry.second) + "\n";
  }
  return text;
}

// Writes `text` at `path` by a new file renamed over it, so git never reads half of it.
std::optional<std::string> put_file(const fs::path& path, const std::string& text, unsigned mode) {
  // The temporary lies in the same folder because a rename can't cross file systems. The result is
  // the error's text, and nullopt means success.
  const fs::path temporary = path.parent_path() / temporary_name_for(path.filename().string());
  if (auto put = replace_file(path, temporary, text, mode); !put) return std::string(std::strerror(put.error()));
  if (::chmod(path.c_str(), mode) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

// Carries out the changes and gathers their outcome. `stamp` is only a view, so the caller's text
// must outlive the holder.
struct Holder {
  std::string_view stamp;
  GitHold result;

  // Moves what the turn left at `path` into its repository's held folder.
  std::optional<fs::path> set_aside(const fs::path& path, const GitPlace& place) {
    const fs::path folder = place.git_dir / held_folder / std::string(stamp);
    std::error_code error;
    fs::create_directories(folder, error);
    fs::path kept = folder / path.filename();
    // Two places of one repository can share a name, such as pre-commit in `hooks` and in a
    // core.hookspath folder: the second is kept as pre-commit.2. Renaming onto the first would
    // replace it.
    for (int n = 2; something_at(kept); ++n) kept = folder / (path.filename().string() + "." + std::to_string(n));
    if (!error) fs::rename(path, kept, error);
    if (error) {
      result.failures.push_back(path.string() + " couldn't be set aside: " + error.message());
      return std::nullopt;
    }
    return kept;
  }

  // The turn's version is moved away before anything is written. If that fails the place is left
  // as it is, because putting the earlier version back would destroy the only copy.
  void hold(const fs::path& path, const GitPlace& before, const GitPlace& now) {
    HeldGitChange change{.place = path};
    if (something_at(path)) {
      change.kept = set_aside(path, now);
      if (!change.kept) return;
    }
    std::optional<std::string> failed;
    // An earlier file is written back with its bytes and mode; one known only by fingerprint, or
    // that wasn't a regular file, is reported as a failure. A new config is replaced by its
    // bookkeeping entries alone, so that a repository made in the turn keeps settings such as
    // core.bare. A new hook or included file is simply left out.
    if (before.exists && before.regular && before.oversized.empty()) {
      failed = put_file(path, before.bytes, before.mode);
    } else if (before.exists) {
      failed = "the earlier version was not kept";
    } else if (now.kind == GitPlaceKind::config && now.entries) {
      failed = put_file(path, bookkeeping_config(*now.entries), 0644);
    }
    if (failed) result.failures.push_back(path.string() + " couldn't be put back: " + *failed);
    // Recorded even when putting back failed, since the turn's version has been moved and the
    // person needs to know where.
    result.held.push_back(std::move(change));
  }
};

}  // namespace

// A list of what may pass: a key that matches nothing here is not bookkeeping, so a setting this
// code doesn't know is held.
bool is_git_bookkeeping(const GitConfigEntry& entry) {
  static constexpr std::array<std::string_view, 11> plain = {
      "core.repositoryformatversion", "core.filemode", "core.bare", "core.logallrefupdates", "core.ignorecase",
      "core.precomposeunicode", "core.symlinks", "core.worktree", "extensions.objectformat", "user.name", "user.email",
  };
  const std::string_view key = entry.first;
  if (std::ranges::find(plain, key) != plain.end()) return true;
  // remote.origin.url splits into the section remote and the name url. A key with a single dot,
  // such as remote.pushdefault, has no subsection and is refused here.
  const auto first = key.find('.');
  const auto last = key.rfind('.');
  if (first == std::string_view::npos || first == last) return false;
  const std::string_view section = key.substr(0, first);
  const std::string_view name = key.substr(last + 1);
  if (section == "branch") return name == "remote" || name == "merge";
  if (section == "remote") return (name == "url" || name == "fetch") && remote_address_is_plain(entry);
  if (section == "submodule") return (name == "url" && remote_address_is_plain(entry)) || name == "active";
  return false;
}

GitPlaces read_git_places(const fs::path& folder) {
  // The time limit starts anew with each call, so the look after a turn gets its full share.
  RepositoryWalk walk{.deadline = std::chrono::steady_clock::now() + walk_time_limit};
  walk.walk(resolved_place(folder));
  return std::move(walk.found);
}

GitHold hold_git_changes(const fs::path& folder, const GitPlaces& before, std::string_view stamp) {
  const GitPlaces now = read_git_places(folder);
  Holder holder{.stamp = stamp};
  holder.result.complete = before.complete && now.complete;
  // Both snapshots are needed: a removed place may be only in the first, a new one only in the
  // second.
  std::set<fs::path> paths;
  for (const auto& [path, place] : before.places) paths.insert(path);
  for (const auto& [path, place] : now.places) paths.insert(path);
  for (const fs::path& path : paths) {
    const auto was = before.places.find(path);
    const auto is = now.places.find(path);
    // Where the first look was cut short, a place it never saw may be the person's own.
    if (was == before.places.end() && !before.complete) continue;
    // The path came from one of the two maps, so `is` is valid whenever `was` isn't.
    const GitPlace& kind_of = was != before.places.end() ? was->second : is->second;
    const GitPlace old_state = was != before.places.end() ? was->second : GitPlace{.kind = kind_of.kind};
    // The second walk can miss a place that still exists, for example when HEAD is gone, the hooks
    // path changed or a limit was reached. It is read directly, so that a missed place isn't taken
    // for a removed one.
    GitPlace new_state = is != now.places.end() ? is->second : read_place(kind_of.kind, kind_of.git_dir, path);
    // What is set aside goes to the repository that owned the place before the turn, even if the
    // second walk reached it through another.
    new_state.git_dir = kind_of.git_dir;
    if (same_place(old_state, new_state) || change_is_bookkeeping(path, old_state, new_state)) continue;
    // A repository that is gone takes its places with it: nothing is made again in its name.
    struct stat parent {};
    if (!new_state.exists && (::stat(path.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))) continue;
    holder.hold(path, old_state, new_state);
  }
  return std::move(holder.result);
}

std::optional<std::string> git_hold_notice(const fs::path& folder, const GitHold& hold) {
  auto shown = [&](const fs::path& path) {
    const fs::path relative = path.lexically_relative(resolved_place(folder));
    // Under /p, the place /p/.git/config shows as .git/config, while /q/config would be
    // ../q/config and is shown in full. The test for empty comes first because an empty path has
    // no first component to read.
    return relative.empty() || relative.begin()->string() == ".." ? path.string() : relative.string();
  };
  std::string text;
  if (!hold.held.empty()) {
    text = "This turn changed git's hooks or settings, which your own git would act on outside the sandbox, so "
           "each change was set aside and the earlier version put back:";
    for (const auto& change : hold.held) {
      text += "\n- " + shown(change.place);
      text += change.kept ? " (the turn's version is in " + shown(*change.kept) + ")" : " (the turn had removed it)";
    }
    text += "\nTo keep one, read it, then move it back yourself.";
  }
  for (const auto& failure : hold.failures) text += (text.empty() ? "" : "\n") + failure;
  if (!hold.complete) {
    text += std::string(text.empty() ? "" : "\n") +
            "This folder is too large or too slow to check whole for changes to git's hooks and settings: look "
            "at any repository deep inside it before you use git there.";
  }
  // Nothing held, nothing failed and both walks complete: there is nothing to tell.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vorn
