#pragma once
// files.search: the request's checks, and the blocking job that asks the file-search index and
// then walks, within fixed bounds, the chosen folders the index knew nothing about, matching
// names and looking inside the text files it meets. Every candidate is opened under the folder
// rules, so a result is only ever something readable.
#include "bridges/files_codes.hpp"
#include "bridges/files_state.hpp"
#include "core/outside_work.hpp"
#include "core/json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct SearchArgs {
  std::vector<std::string> words;  // folded (utf8_fold), 1 to 8
  std::optional<std::string> folder;
  std::uint32_t limit = 10;
  SearchKind kind = SearchKind::any;
};

// Nothing when a field is missing or isn't what it should be.
std::optional<SearchArgs> parse_search_args(const Json& request, const std::vector<Folder>& folders, std::uint32_t results,
                                            std::uint32_t results_default);

// {ok, results, more, partial, walked, denied, stalled}, or permission / folder_gone / bad_request
// when no folder could be opened and none failed to answer. `stalled` names the folders where
// something did not answer in time (their check, a listing, a read), or was left alone because
// its mount already holds as much hung work as it may: why the answer is partial there. Every wait
// on a folder runs on a worker of `places`; the job itself only waits, within search_bound.
std::expected<Json, FilesCode> files_search_job(const SearchArgs& args, const FilesLimits& limits, const FilesConfig& config,
                                                const IndexRunner& index, const OutsidePlaces& places);
std::chrono::milliseconds search_bound(const FilesLimits& limits);

// This system has no file-search index: it knows nothing, so the walk serves every search, by
// name and by content.
IndexAnswer no_index_search(const std::vector<std::filesystem::path>& scopes, const std::vector<std::string>& words,
                            SearchKind kind, std::size_t cap, std::chrono::milliseconds limit);

}  // namespace vorn
