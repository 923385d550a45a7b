#include "bridges/files_search.hpp"

#include "bridges/files_content.hpp"
#include "bridges/files_rules.hpp"
#include "core/utf8.hpp"
#include "workspace/folder_path.hpp"

#include <algorithm>
#include <deque>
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

struct WalkBudget {
  std::uint64_t entries;
  std::chrono::steady_clock::time_point deadline;
};

struct WalkMatch {
  fs::path path;
  const char* by;  // "name", or "content" when the words are inside the file
};

struct WalkRules {
  std::vector<fs::path> never_used;  // subtrees not entered
  const std::vector<std::string>& words;
  SearchKind kind;
  std::uint32_t max_depth;
};

// What listing the folders found: the names that match, and the text files to look inside.
struct Listing {
  std::vector<WalkMatch> names;
  std::vector<ContentFile> texts;
};

std::string join_rel(const std::string& dir, std::string_view name) { return dir.empty() ? std::string(name) : dir + "/" + std::string(name); }

// Breadth first below one folder; name matches in the order met. The regular files met go to the
// content list for content and any searches (this system has no index of contents), except on
// a network file system, where reading them could take the whole search's time. Sets `partial`
// when a bound ended the walk early, a folder was too deep to enter, or contents were skipped.
void list_folder(std::size_t index, const fs::path& root, const WalkRules& rules, std::size_t allowance, WalkBudget& budget,
                 Listing& listing, bool& partial) {
  std::size_t matched = 0;
  std::string folded;
  std::deque<std::pair<std::string, std::uint32_t>> queue{{std::string(), 0}};
  while (!queue.empty()) {
    auto [dir_rel, depth] = std::move(queue.front());
    queue.pop_front();
    const fs::path dir_path = dir_rel.empty() ? root : root / dir_rel;
    int fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    const bool read_contents = rules.kind != SearchKind::name && !is_network_file_system(fd);
    if (rules.kind != SearchKind::name && !read_contents) partial = true;
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (budget.entries == 0 || std::chrono::steady_clock::now() >= budget.deadline || matched >= allowance) {
        partial = true;
        ::closedir(dir);
        return;
      }
      --budget.entries;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st{};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (!is_valid_utf8(name) || is_sensitive_name(name) || (type != DT_DIR && type != DT_REG)) continue;
      std::string rel = join_rel(dir_rel, name);
      if (rules.kind != SearchKind::content) utf8_fold_into(name, folded);
      if (rules.kind != SearchKind::content && contains_every_word(folded, rules.words)) {
        listing.names.push_back({root / rel, "name"});
        ++matched;
      } else if (read_contents && type == DT_REG) {
        listing.texts.push_back({index, rel});
      }
      if (type != DT_DIR || has_key_extension(name)) continue;
      if (depth + 1 >= rules.max_depth) {
        partial = true;
        continue;
      }
      // The application's own folders may lie inside a chosen one; nothing there is ever shown.
      const fs::path inner = root / rel;
      if (std::ranges::any_of(rules.never_used, [&](const fs::path& never) { return lies_within(never, inner); })) continue;
      queue.emplace_back(std::move(rel), depth + 1);
    }
    ::closedir(dir);
  }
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

std::expected<Json, FilesCode> files_search_job(const SearchArgs& args, const FilesLimits& limits, const FilesConfig& config,
                                                const IndexRunner& index) {
  std::vector<OpenedFolder> opened;
  Json denied = Json::array();
  std::size_t missing = 0;
  for (const auto& folder : config.folders) {
    if (args.folder && folder.id != *args.folder) continue;
    auto status = folder_status(config, folder.path);
    if (status.state == FolderState::ok) opened.push_back({folder, *status.real});
    else if (status.state == FolderState::permission) denied.push_back(folder.id);
    else ++missing;
  }
  if (opened.empty()) {
    if (!denied.empty()) return std::unexpected(FilesCode::permission);
    return std::unexpected(missing ? FilesCode::folder_gone : FilesCode::bad_request);
  }

  std::vector<fs::path> scopes;
  for (const auto& folder : opened) scopes.push_back(folder.real);
  IndexAnswer indexed = index ? index(scopes, args.words, args.kind, candidate_cap, limits.index_wait) : IndexAnswer{};
  if (indexed.paths.size() > candidate_cap) indexed.paths.resize(candidate_cap);
  bool partial = indexed.incomplete;

  std::set<fs::path> seen;
  std::vector<Result> results;
  for (const auto& path : indexed.paths) {
    if (results.size() >= args.limit + 1) break;
    add_result(describe_hit(config, path, opened), "index", seen, results);
  }

  // Names first across every folder, then contents with the time that is left: reading one
  // folder's text must not cost a later folder its names.
  Json walked = Json::array();
  WalkBudget budget{limits.walk_entries, std::chrono::steady_clock::now() + limits.walk_wait};
  const WalkRules rules{never_used_roots(config), args.words, args.kind, limits.walk_depth};
  Listing listing;
  std::vector<const OpenedFolder*> listed;
  for (const auto& folder : opened) {
    // The index is trusted for a folder it answered for.
    bool indexed_here = std::ranges::any_of(indexed.paths, [&](const std::string& p) { return lies_within(folder.real, p); }) ||
                        std::ranges::any_of(results, [&](const Result& r) { return r.hit.folder == folder.folder.id; });
    if (indexed_here) continue;
    if (listing.names.size() >= match_cap) {
      partial = true;
      break;
    }
    walked.push_back(folder.folder.id);
    list_folder(listed.size(), folder.real, rules, match_cap - listing.names.size(), budget, listing, partial);
    listed.push_back(&folder);
  }
  std::vector<WalkMatch> matches = std::move(listing.names);
  if (!listing.texts.empty()) {
    std::vector<OwnedFd> folders;
    for (const auto* folder : listed) {
      auto fd = open_nofollow(-1, folder->real.native(), true);
      folders.push_back(fd ? std::move(*fd) : OwnedFd());
    }
    auto found = find_in_contents(std::move(folders), std::move(listing.texts), args.words, limits.content_bytes,
                                  match_cap - matches.size(), budget.deadline);
    partial = partial || found.partial;
    for (const auto& file : found.matches) matches.push_back({listed[file.folder]->real / file.rel, "content"});
  }
  for (const auto& match : matches) add_result(describe_hit(config, match.path, opened), match.by, seen, results);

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
  return answer;
}

IndexAnswer no_index_search(const std::vector<fs::path>&, const std::vector<std::string>&, SearchKind, std::size_t,
                            std::chrono::milliseconds) {
  return {};
}

}  // namespace vorn
