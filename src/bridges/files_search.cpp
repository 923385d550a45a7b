#include "bridges/files_search.hpp"

#include "bridges/files_content.hpp"
#include "bridges/files_rules.hpp"
#include "bridges/files_waits.hpp"
#include "core/utf8.hpp"
#include "platform/mounts.hpp"
#include "workspace/folder_path.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t candidate_cap = 400;
constexpr std::size_t match_cap = 400;

struct OpenedFolder {
  Folder folder;
  fs::path real;
};

struct FileHit {
  std::string folder;
  std::string path;
  fs::path real;
  bool dir = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

struct Result {
  FileHit hit;
  const char* by;
};

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

std::optional<SearchKind> read_kind(const Json& value) {
  if (value.is_null()) return SearchKind::any;
  auto text = json_text(value);
  if (text == "name") return SearchKind::name;
  if (text == "content") return SearchKind::content;
  if (text == "any") return SearchKind::any;
  return std::nullopt;
}

Json member(const Json& request, const char* key) {
  auto it = request.find(key);
  return it == request.end() ? Json(nullptr) : *it;
}

std::optional<FileHit> describe_hit(const FilesConfig& config, const fs::path& candidate, const std::vector<OpenedFolder>& opened) {
  std::error_code error;
  auto canonical = fs::canonical(candidate, error);
  if (error) return std::nullopt;
  const OpenedFolder* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& folder : opened) {
    auto length = folder.real.native().size();
    if (lies_within(folder.real, canonical) && (!best || length >= best_length)) {
      best = &folder;
      best_length = length;
    }
  }
  if (!best) return std::nullopt;
  auto rel = relative_components(canonical, best->real);
  if (!rel) return std::nullopt;
  auto file = open_in_folder(config, best->folder.id, *rel);
  if (!file || (!file->status.is_folder() && !file->status.is_regular())) return std::nullopt;
  return FileHit{best->folder.id, file->rel, file->real, file->status.is_folder(),
                 file->status.is_regular() ? file->status.size : 0, file->status.modified};
}

void add_result(std::optional<FileHit> hit, const char* by, std::set<fs::path>& seen, std::vector<Result>& results) {
  if (!hit || !seen.insert(hit->real).second) return;
  results.push_back({std::move(*hit), by});
}

bool contains_every_word(std::string_view folded, const std::vector<std::string>& words) {
  return std::ranges::all_of(words, [&](const std::string& w) { return folded.find(w) != folded.npos; });
}

// What every folder's walk of one search shares.
struct WalkShared {
  std::shared_ptr<const FilesConfig> config;
  std::vector<OpenedFolder> opened;  // a match is told by the innermost chosen folder holding it
  MountTable mounts;
  std::vector<fs::path> never_used;  // subtrees not entered
  std::vector<std::string> words;
  SearchKind kind;
  std::uint32_t max_depth;
  std::uint64_t content_bytes;
  OutsideDeadline deadline;
  std::atomic<std::size_t> matches{0};
  // Entries left to examine, in all folders; a folder takes one only while as many are left as
  // the folders whose listing has not begun are owed.
  std::atomic<std::int64_t> entries;
  std::atomic<std::int64_t> unstarted;
  std::int64_t owed_each = 0;
  // Folders on each mount whose turn has not come yet (filled before any walk starts), and how many
  // folders one mount walks at once.
  std::map<std::string, std::atomic<std::int64_t>> waiting;
  std::size_t at_once = 1;
  std::optional<OutsidePlaces> places;  // where a folder cut at its share takes its turn again
};

// What one folder's walk found so far: read by the search at its deadline, when the walk may
// still hang on a mount inside the folder.
struct FolderFinds {
  std::mutex lock;
  std::vector<Result> found;
  bool partial = false;
  bool stalled = false;  // a part did not answer in time, or was on a mount full of hung work
};

// Where a folder's listing stands: the folders still to list, and the one being read, open.
struct ListingAt {
  struct Dir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::deque<std::pair<std::string, std::uint32_t>> queue{{std::string(), 0}};
  std::unique_ptr<DIR, Dir> dir;  // the folder being read, where it was left
  std::string dir_rel;
  std::uint32_t depth = 0;
  bool read_contents = false;
  std::string place;
};

struct TextFile {
  std::string rel;
  std::string place;  // the mount its folder lies on
};

// The text files the listing met, handed to the folder's reader as they are met.
struct TextQueue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<TextFile> files;
  bool listed = false;  // the listing ended: no more will come
};

// One folder's search: its listing and the reader beside it.
struct FolderSearch {
  OpenedFolder folder;
  FolderFinds finds;
  TextQueue texts;
  std::string place;  // the mount it lies on
  // Its share of the walk's time, set by its first work to start (under finds.lock): folders on one
  // mount take turns there, so while others wait for theirs it has the time left divided among the
  // turns still to come; what a quick folder leaves is handed on that way, and once no folder waits
  // it may use all the walk's time.
  std::optional<OutsideDeadline> share_ends;
  bool started = false;  // its listing began (it is no longer owed entries)
  ListingAt listing;     // only its listing work touches it, one at a time
  // Its works, each taking the last one's place when cut at its share: the first the search
  // started, then any that resume it when the folders waiting for their turn have had theirs.
  std::mutex works_lock;
  std::deque<OutsideWork<bool>> works;
  bool collected = false;  // the search took what it found: nothing more is started
  // Its listing was cut at its share and waits for its turn again: the reader has nothing to wait for until then.
  std::atomic<bool> listing_waits{false};
};

std::string join_rel(const std::string& dir, std::string_view name) { return dir.empty() ? std::string(name) : dir + "/" + std::string(name); }

// Each folder is listed on one worker while another reads the text files listed so far: contents
// get their share of the time however long the listing takes, and a read that hangs holds up no
// listing (nor a listing that hangs the reads of what was met before it).
class FolderWalk {
 public:
  // `resumed`: taken up again after a cut at its share, once every folder had its turn; it runs to the walk's end.
  FolderWalk(const OutsideTask& task, WalkShared& shared, FolderSearch& here, bool resumed)
      : task_(task), shared_(shared), here_(here), waiting_(shared.waiting.at(here.place)), resumed_(resumed) {
    std::lock_guard hold(here_.finds.lock);
    if (!here_.share_ends) {
      const auto now = std::chrono::steady_clock::now();
      // This folder's turn and those of the folders behind it.
      const auto turns_left = static_cast<std::size_t>(waiting_.fetch_sub(1) - 1) / shared_.at_once + 1;
      const auto left = shared_.deadline > now ? shared_.deadline - now : OutsideDeadline::duration{};
      here_.share_ends = now + left / turns_left;
    }
    share_ends_ = *here_.share_ends;
  }

  // Each answers whether it was cut at its share with time left: it is then taken up again once the
  // folders waiting for their turn have had it.
  bool list() {
    here_.listing_waits = false;
    if (!std::exchange(here_.started, true)) --shared_.unstarted;
    // A folder whose turn came only after the walk's time is named as not reached (one taken up
    // again was reached, and is only partial).
    if (out_of_time()) mark(!resumed_);
    else if (list_entries()) {
      here_.listing_waits = true;
      here_.texts.changed.notify_all();
      return true;
    }
    here_.listing.dir.reset();
    {
      std::lock_guard hold(here_.texts.lock);
      here_.texts.listed = true;
    }
    here_.texts.changed.notify_all();
    return false;
  }

  bool read() {
    auto folder = open_nofollow(-1, here_.folder.real.native(), true);
    if (!folder) {
      mark(false);
      return false;
    }
    ContentBuffers buffers;
    while (true) {
      auto text = next_text();
      if (!text) return text.error();
      if (!task_.move_to(text->place)) {
        mark(true);
        continue;
      }
      const Inside inside =
          look_inside(folder->get(), text->rel, shared_.words, shared_.content_bytes, buffers, [this] { return out_of_time(); });
      if (inside == Inside::cut && cut_at_share()) {
        put_back(std::move(*text));
        return true;
      }
      if (inside == Inside::cut) mark(false);
      if (inside != Inside::yes) continue;
      ++shared_.matches;
      found(here_.folder.real / text->rel, "content");
    }
  }

 private:
  bool take_entry() {
    if (shared_.entries.fetch_sub(1) > shared_.unstarted.load() * shared_.owed_each) return true;
    ++shared_.entries;
    return false;
  }
  // The walk's end, or the end of this folder's share while another folder on its mount waits.
  OutsideDeadline time_ends() const {
    return !resumed_ && waiting_.load() > 0 ? std::min(share_ends_, shared_.deadline) : shared_.deadline;
  }
  bool out_of_time() const { return std::chrono::steady_clock::now() >= time_ends() || task_.given_up(); }
  // Stopped by its share alone: the walk's own time is not over, nor was the search given up.
  bool cut_at_share() const { return std::chrono::steady_clock::now() < shared_.deadline && !task_.given_up(); }
  void mark(bool stalled) {
    std::lock_guard hold(here_.finds.lock);
    here_.finds.partial = true;
    here_.finds.stalled = here_.finds.stalled || stalled;
  }
  void found(const fs::path& path, const char* by) {
    auto hit = describe_hit(*shared_.config, path, shared_.opened);
    if (!hit) return;
    std::lock_guard hold(here_.finds.lock);
    here_.finds.found.push_back({std::move(*hit), by});
  }
  // Each folder is listed as a wait on the mount it lies on; one whose mount is full of hung
  // work is left alone.
  bool go_to(const fs::path& path) {
    if (task_.move_to(mount_of(shared_.mounts, path))) return true;
    mark(true);
    return false;
  }
  void queue_text(std::string rel, const std::string& place) {
    bool was_empty;
    {
      std::lock_guard hold(here_.texts.lock);
      was_empty = here_.texts.files.empty();
      here_.texts.files.push_back({std::move(rel), place});
    }
    if (was_empty) here_.texts.changed.notify_one();
  }
  void put_back(TextFile text) {
    std::lock_guard hold(here_.texts.lock);
    here_.texts.files.push_front(std::move(text));
  }
  // The next file to look inside, waiting for the listing to meet one. When there is none: whether
  // the reading stopped at its share, to be taken up again (false once the listing has ended and
  // every file was read, or when a bound ends the reading, partial then).
  std::expected<TextFile, bool> next_text() {
    std::unique_lock hold(here_.texts.lock);
    auto& texts = here_.texts;
    // Its time only grows while it waits (the folders waiting for their turn start), so it is read again.
    const auto met = [&] { return !texts.files.empty() || texts.listed || here_.listing_waits; };
    while (!met() && std::chrono::steady_clock::now() < time_ends()) texts.changed.wait_until(hold, time_ends(), met);
    if (texts.files.empty() && texts.listed) return std::unexpected(false);
    // Waiting for a listing that waits for its turn would keep that turn from it.
    const bool nothing_until_listed = texts.files.empty() && here_.listing_waits;
    if (shared_.matches.load() < match_cap && (out_of_time() || nothing_until_listed) && cut_at_share())
      return std::unexpected(true);
    if (texts.files.empty() || out_of_time() || shared_.matches.load() >= match_cap) {
      hold.unlock();
      mark(false);
      return std::unexpected(false);
    }
    TextFile next = std::move(texts.files.front());
    texts.files.pop_front();
    return next;
  }

  // Breadth first; name matches are described as they are met. The regular files met go to the
  // reader for content and any searches (this system has no index of contents), except on a
  // network file system, where reading them could take the whole search's time. Partial when a
  // bound ended the walk early, a folder was too deep to enter, or contents were skipped. True when
  // cut at its share: where it stands is kept for the work that takes it up again.
  bool list_entries() {
    std::string folded;
    const fs::path& root = here_.folder.real;
    ListingAt& at = here_.listing;
    while (at.dir || !at.queue.empty()) {
      if (!at.dir) {
        if (!open_next(at)) continue;
      } else if (!go_to(at.dir_rel.empty() ? root : root / at.dir_rel)) {  // taken up again, maybe on another mount
        at.dir.reset();
        continue;
      }
      DIR* dir = at.dir.get();
      while (true) {
        if (out_of_time() && cut_at_share() && shared_.matches.load() < match_cap) return true;
        const long before = ::telldir(dir);
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!take_entry()) {
          // What is left is owed to folders whose listing has not begun: taken up again once they
          // began, from this very entry.
          if (shared_.unstarted.load() > 0 && cut_at_share() && before >= 0) {
            ::seekdir(dir, before);
            return true;
          }
          mark(false);
          return false;
        }
        if (out_of_time() || shared_.matches.load() >= match_cap) {
          mark(false);
          return false;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
          struct stat st{};
          if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (!is_valid_utf8(name) || is_sensitive_name(name) || (type != DT_DIR && type != DT_REG)) continue;
        std::string rel = join_rel(at.dir_rel, name);
        if (shared_.kind != SearchKind::content) utf8_fold_into(name, folded);
        if (shared_.kind != SearchKind::content && contains_every_word(folded, shared_.words)) {
          ++shared_.matches;
          found(root / rel, "name");
        } else if (at.read_contents && type == DT_REG) {
          queue_text(rel, at.place);
        }
        if (type != DT_DIR || has_key_extension(name)) continue;
        if (at.depth + 1 >= shared_.max_depth) {
          mark(false);
          continue;
        }
        // The application's own folders may lie inside a chosen one; nothing there is ever shown.
        const fs::path inner = root / rel;
        if (std::ranges::any_of(shared_.never_used, [&](const fs::path& never) { return lies_within(never, inner); })) continue;
        at.queue.emplace_back(std::move(rel), at.depth + 1);
      }
      at.dir.reset();
    }
    return false;
  }

  // Opens the next folder of the listing's queue; false when it can't be.
  bool open_next(ListingAt& at) {
    auto [dir_rel, depth] = std::move(at.queue.front());
    at.queue.pop_front();
    const fs::path dir_path = dir_rel.empty() ? here_.folder.real : here_.folder.real / dir_rel;
    if (!go_to(dir_path)) return false;
    int fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return false;
    }
    at.dir.reset(dir);
    at.dir_rel = std::move(dir_rel);
    at.depth = depth;
    at.place = mount_of(shared_.mounts, dir_path);
    at.read_contents = shared_.kind != SearchKind::name && !is_network_file_system(fd);
    if (shared_.kind != SearchKind::name && !at.read_contents) mark(false);
    return true;
  }

  const OutsideTask& task_;
  WalkShared& shared_;
  FolderSearch& here_;
  std::atomic<std::int64_t>& waiting_;
  OutsideDeadline share_ends_;
  bool resumed_;
};

// Starts one of a folder's works (its listing or its reader) at the folder's place; one cut at its
// share starts its own continuation, which takes its turn behind the folders still waiting.
void start_folder_work(const std::shared_ptr<WalkShared>& shared, const std::shared_ptr<FolderSearch>& here, bool listing,
                       bool resumed) {
  std::lock_guard hold(here->works_lock);
  if (here->collected) return;
  here->works.emplace_back(*shared->places, here->place, [shared, here, listing, resumed](const OutsideTask& task) {
    FolderWalk walk(task, *shared, *here, resumed);
    if (listing ? walk.list() : walk.read()) start_folder_work(shared, here, listing, true);
    return true;
  });
}

Json result_json(const Result& r) {
  Json out = Json::object();
  out["folder"] = r.hit.folder;
  out["path"] = r.hit.path;
  auto slash = r.hit.path.rfind('/');
  out["name"] = slash == std::string::npos ? r.hit.path : r.hit.path.substr(slash + 1);
  out["dir"] = r.hit.dir;
  out["size"] = r.hit.size;
  out["modified"] = r.hit.modified;
  out["by"] = r.by;
  return out;
}

}  // namespace

std::optional<SearchArgs> parse_search_args(const Json& request, const std::vector<Folder>& folders, std::uint32_t results,
                                            std::uint32_t results_default) {
  if (!request.is_object()) return std::nullopt;
  auto query = json_text(member(request, "query"));
  if (!query || has_control_character(*query)) return std::nullopt;
  auto trimmed = trim_unicode_space(*query);
  auto length = utf8_char_count(trimmed);
  if (length < 2 || length > 200) return std::nullopt;
  if (trimmed.find_first_of("*?\\\"") != trimmed.npos) return std::nullopt;
  SearchArgs args;
  for (auto word : split_unicode_space(trimmed)) args.words.push_back(utf8_fold(word));
  if (args.words.size() > 8) return std::nullopt;

  auto kind = read_kind(member(request, "kind"));
  if (!kind) return std::nullopt;
  args.kind = *kind;

  const Json folder = member(request, "folder");
  if (!folder.is_null()) {
    auto id = json_text(folder);
    if (!id || std::ranges::none_of(folders, [&](const Folder& f) { return f.id == *id; })) return std::nullopt;
    args.folder = *id;
  }

  const Json limit = member(request, "limit");
  if (limit.is_null()) {
    args.limit = results_default;
  } else {
    auto n = json_whole(limit);
    if (!n || *n < 1 || *n > results) return std::nullopt;
    args.limit = static_cast<std::uint32_t>(*n);
  }
  return args;
}

std::chrono::milliseconds search_bound(const FilesLimits& limits) {
  // Checking the folders, the index, the walk, the walk's last descriptions, and a margin.
  return 3 * limits.status_wait + limits.index_wait + limits.walk_wait;
}

std::expected<Json, FilesCode> files_search_job(const SearchArgs& args, const FilesLimits& limits, const FilesConfig& config,
                                                const IndexRunner& index, const OutsidePlaces& places) {
  auto shared_config = std::make_shared<const FilesConfig>(config);
  std::vector<Folder> asked;
  for (const auto& folder : config.folders)
    if (!args.folder || folder.id == *args.folder) asked.push_back(folder);
  auto checks = start_folder_checks(places, shared_config, asked);
  const auto checked_by = std::chrono::steady_clock::now() + limits.status_wait;
  std::vector<OpenedFolder> opened;
  Json denied = Json::array();
  std::set<std::string> stalled;
  std::size_t missing = 0;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    auto status = checked_status(checks[i].wait_until(checked_by));
    if (status.state == FolderState::ok) opened.push_back({asked[i], *status.real});
    else if (status.state == FolderState::permission) denied.push_back(asked[i].id);
    else if (status.state == FolderState::not_answering) stalled.insert(asked[i].id);
    else ++missing;
  }
  if (opened.empty() && stalled.empty()) {
    if (!denied.empty()) return std::unexpected(FilesCode::permission);
    return std::unexpected(missing ? FilesCode::folder_gone : FilesCode::bad_request);
  }

  std::vector<fs::path> scopes;
  for (const auto& folder : opened) scopes.push_back(folder.real);
  IndexAnswer indexed = index && !scopes.empty() ? index(scopes, args.words, args.kind, candidate_cap, limits.index_wait) : IndexAnswer{};
  if (indexed.paths.size() > candidate_cap) indexed.paths.resize(candidate_cap);
  bool partial = indexed.incomplete || !stalled.empty();

  std::set<fs::path> seen;
  std::vector<Result> results;
  for (const auto& path : indexed.paths) {
    if (results.size() >= args.limit + 1) break;
    add_result(describe_hit(config, path, opened), "index", seen, results);
  }

  // Each folder is walked on a worker of its own, side by side, so that a folder that hangs
  // costs no other folder its names; what a hung one found before it hung still counts.
  auto shared = std::make_shared<WalkShared>();
  shared->config = shared_config;
  shared->opened = opened;
  shared->mounts = read_mounts();
  shared->never_used = never_used_roots(config);
  shared->words = args.words;
  shared->kind = args.kind;
  shared->max_depth = limits.walk_depth;
  shared->content_bytes = limits.content_bytes;
  shared->deadline = std::chrono::steady_clock::now() + limits.walk_wait;
  shared->entries = limits.walk_entries;
  shared->places = places;
  Json walked = Json::array();
  std::vector<const OpenedFolder*> to_walk;
  std::map<std::string, std::size_t> walked_on;  // folders walked on each mount
  for (const auto& folder : opened) {
    // The index is trusted for a folder it answered for.
    bool indexed_here = std::ranges::any_of(indexed.paths, [&](const std::string& p) { return lies_within(folder.real, p); }) ||
                        std::ranges::any_of(results, [&](const Result& r) { return r.hit.folder == folder.folder.id; });
    if (indexed_here) continue;
    to_walk.push_back(&folder);
    ++walked_on[mount_of(shared->mounts, folder.real)];
  }
  // Every chosen folder usually lies on the home disk, whose place runs only so many works at
  // once: the folders there take turns, each within its share of the time, so that the last gets
  // its turn within the walk's time too. The entries are shared out alike.
  const std::size_t works_each = args.kind == SearchKind::name ? 1 : 2;
  shared->at_once = std::max<std::size_t>(1, places.cap() / works_each);
  for (const auto& [place, count] : walked_on) shared->waiting[place] = static_cast<std::int64_t>(count);
  shared->unstarted = static_cast<std::int64_t>(to_walk.size());
  if (!to_walk.empty()) shared->owed_each = static_cast<std::int64_t>(limits.walk_entries / to_walk.size());
  std::vector<std::shared_ptr<FolderSearch>> walking;
  for (const OpenedFolder* opened_folder : to_walk) {
    const OpenedFolder& folder = *opened_folder;
    walked.push_back(folder.folder.id);
    auto here = std::make_shared<FolderSearch>();
    here->folder = folder;
    here->place = mount_of(shared->mounts, folder.real);
    // Its listing, and its reader when contents are looked at.
    start_folder_work(shared, here, true, false);
    if (args.kind != SearchKind::name) start_folder_work(shared, here, false, false);
    walking.push_back(std::move(here));
  }
  // A description after the walk's deadline gets a moment more; a walk still hung then is left.
  const auto walked_by = shared->deadline + limits.status_wait;
  for (auto& here : walking) {
    bool ended = true;
    // A work cut at its share has started the one that takes it up before it ended.
    for (std::size_t i = 0;; ++i) {
      OutsideWork<bool>* work = nullptr;
      {
        std::lock_guard hold(here->works_lock);
        if (i < here->works.size()) work = &here->works[i];
      }
      if (!work) break;
      ended = work->wait_until(walked_by).has_value() && ended;
    }
    std::deque<OutsideWork<bool>> done;
    {
      std::lock_guard hold(here->works_lock);
      here->collected = true;
      done.swap(here->works);  // what the works hold goes with them, not with the folder
    }
    auto& finds = here->finds;
    std::lock_guard hold(finds.lock);
    partial = partial || finds.partial || !ended;
    if (!ended || finds.stalled) stalled.insert(here->folder.folder.id);
    for (auto& found : finds.found) add_result(found.hit, found.by, seen, results);
  }

  std::ranges::stable_sort(results, [](const Result& a, const Result& b) {
    if (a.hit.modified != b.hit.modified) return a.hit.modified > b.hit.modified;
    return a.hit.path < b.hit.path;
  });
  const bool more = results.size() > args.limit;
  if (more) results.resize(args.limit);

  Json answer = Json::object();
  answer["ok"] = true;
  answer["results"] = Json::array();
  for (const auto& r : results) answer["results"].push_back(result_json(r));
  answer["more"] = more;
  answer["partial"] = partial;
  answer["walked"] = std::move(walked);
  answer["denied"] = std::move(denied);
  answer["stalled"] = Json::array();
  for (const auto& folder : asked)
    if (stalled.contains(folder.id)) answer["stalled"].push_back(folder.id);
  return answer;
}

IndexAnswer no_index_search(const std::vector<fs::path>&, const std::vector<std::string>&, SearchKind, std::size_t,
                            std::chrono::milliseconds) {
  return {};
}

}  // namespace vorn
