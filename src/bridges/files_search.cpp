#include "bridges/files_search.hpp"

#include "bridges/files_rules.hpp"
#include "core/utf8.hpp"
#include "workspace/folder_path.hpp"

#include <algorithm>
#include <cctype>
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
constexpr std::uint64_t content_bytes = 262144;  // looked at in each text file the walk meets
constexpr std::uint64_t text_probe_bytes = 4096;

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

// Lower case in one Unicode spelling, the form the query's words are kept in.
std::string search_fold(std::string_view text) {
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  return utf8_nfc(utf8_lower(text));
}

bool contains_every_word(std::string_view folded, const std::vector<std::string>& words) {
  return std::ranges::all_of(words, [&](const std::string& w) { return folded.find(w) != folded.npos; });
}

// Whether the first bytes of a text file in `dir` hold every word. What isn't text (a NUL byte,
// bytes that aren't UTF-8) never matches, as it could never be read.
bool text_holds_every_word(int dir, std::string_view name, const std::vector<std::string>& words) {
  auto fd = open_nofollow(dir, name, false);
  if (!fd) return false;
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Most files that aren't text show a NUL byte at once: of those only the start is read.
  auto bytes = read_up_to(fd->get(), text_probe_bytes, text_probe_bytes);
  if (!bytes || bytes->find('\0') != std::string::npos) return false;
  if (bytes->size() == text_probe_bytes) {
    auto rest = read_up_to(fd->get(), content_bytes - text_probe_bytes, static_cast<std::uint64_t>(st.st_size));
    if (!rest || rest->find('\0') != std::string::npos) return false;
    *bytes += *rest;
  }
  auto prefix = utf8_valid_prefix(*bytes);
  if (prefix.valid != bytes->size()) {
    // Only a character cut where the look stopped is forgiven.
    if (!prefix.cut_at_end || bytes->size() < content_bytes) return false;
    bytes->resize(prefix.valid);
  }
  return contains_every_word(search_fold(*bytes), words);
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

// Breadth first below one folder; matches in the order met. Names are matched for name and any
// searches; the text files met are looked inside for content and any searches, as this system
// has no index of contents. Sets `partial` when a bound ended the walk early or a folder was too
// deep to enter.
std::vector<WalkMatch> walk_folder(const fs::path& root, const WalkRules& rules, std::size_t allowance, WalkBudget& budget,
                                   bool& partial) {
  std::vector<WalkMatch> matches;
  std::deque<std::pair<fs::path, std::uint32_t>> queue{{root, 0}};
  while (!queue.empty()) {
    auto [dir_path, depth] = std::move(queue.front());
    queue.pop_front();
    int fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (budget.entries == 0 || std::chrono::steady_clock::now() >= budget.deadline || matches.size() >= allowance) {
        partial = true;
        ::closedir(dir);
        return matches;
      }
      --budget.entries;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st{};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (!is_valid_utf8(name) || is_sensitive_name(name) || (type != DT_DIR && type != DT_REG)) continue;
      if (rules.kind != SearchKind::content && contains_every_word(search_fold(name), rules.words))
        matches.push_back({dir_path / name, "name"});
      else if (rules.kind != SearchKind::name && type == DT_REG && text_holds_every_word(::dirfd(dir), name, rules.words))
        matches.push_back({dir_path / name, "content"});
      if (type != DT_DIR || has_key_extension(name)) continue;
      if (depth + 1 >= rules.max_depth) {
        partial = true;
        continue;
      }
      // The application's own folders may lie inside a chosen one; nothing there is ever shown.
      const fs::path inner = dir_path / name;
      if (std::ranges::any_of(rules.never_used, [&](const fs::path& root) { return lies_within(root, inner); })) continue;
      queue.emplace_back(inner, depth + 1);
    }
    ::closedir(dir);
  }
  return matches;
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
  for (auto word : split_unicode_space(trimmed)) args.words.push_back(search_fold(word));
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

  Json walked = Json::array();
  WalkBudget budget{limits.walk_entries, std::chrono::steady_clock::now() + limits.walk_wait};
  const WalkRules rules{never_used_roots(config), args.words, args.kind, limits.walk_depth};
  std::size_t matched = 0;
  for (const auto& folder : opened) {
    // The index is trusted for a folder it answered for.
    bool indexed_here = std::ranges::any_of(indexed.paths, [&](const std::string& p) { return lies_within(folder.real, p); }) ||
                        std::ranges::any_of(results, [&](const Result& r) { return r.hit.folder == folder.folder.id; });
    if (indexed_here) continue;
    walked.push_back(folder.folder.id);
    for (const auto& match : walk_folder(folder.real, rules, match_cap - matched, budget, partial)) {
      add_result(describe_hit(config, match.path, opened), match.by, seen, results);
      ++matched;
    }
    if (matched >= match_cap) {
      partial = true;
      break;
    }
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
  return answer;
}

IndexAnswer no_index_search(const std::vector<fs::path>&, const std::vector<std::string>&, SearchKind, std::size_t,
                            std::chrono::milliseconds) {
  return {};
}

}  // namespace vorn
