// A content search of Files as the assistant asks for it, over one folder with the application's
// own limits, or with its bounds of entries, depth, time and bytes per file lifted so that it
// does the same work as `grep -rli` on the same tree (bench/run holds the two against each
// other). Prints the answer's number of results, whether a bound stopped the walk, and the
// search's own time in milliseconds: this program's start, which loads the application's 170-odd
// libraries, is no part of a search (grep starts in a millisecond). With --every the answer holds
// every file found rather than the first 25: how many of the files `grep -rli` names a search
// finds within its bounds.
//
//   files_search FOLDER WORD [--unbounded | --every]
#include "bridges/files_search.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string_view>

int main(int argc, char** argv) {
  const bool unbounded = argc == 4 && std::string_view(argv[3]) == "--unbounded";
  const bool every = argc == 4 && std::string_view(argv[3]) == "--every";
  if (argc != 3 && !unbounded && !every) {
    std::fprintf(stderr, "usage: files_search FOLDER WORD [--unbounded | --every]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = fs::canonical(argv[1], error);
  if (error) {
    std::fprintf(stderr, "files_search: %s: %s\n", argv[1], error.message().c_str());
    return 2;
  }
  // The folder's parent stands for the home folder, so that the folder may be chosen.
  const vorn::FilesConfig config{"bench", {vorn::Folder{"f0", folder.string(), folder.filename().string()}}, folder.parent_path(), {}};
  vorn::FilesLimits limits;
  if (unbounded) {
    limits.walk_entries = std::numeric_limits<std::uint32_t>::max();
    limits.walk_depth = std::numeric_limits<std::uint32_t>::max();
    limits.walk_wait = std::chrono::hours(1);
    limits.content_bytes = std::numeric_limits<std::uint64_t>::max();
  }
  auto args = vorn::parse_search_args(vorn::Json{{"query", argv[2]}, {"kind", "content"}, {"limit", limits.results}},
                                      config.folders, limits.results, limits.results_default);
  if (!args) {
    std::fprintf(stderr, "files_search: the word isn't a query\n");
    return 2;
  }
  if (every) args->limit = std::numeric_limits<std::uint32_t>::max() - 1;
  const auto start = std::chrono::steady_clock::now();
  const vorn::OutsidePlaces places(limits.hung_per_mount);
  auto answer = vorn::files_search_job(*args, limits, config, vorn::no_index_search, places);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (!answer) {
    std::fprintf(stderr, "files_search: %s\n", std::string(vorn::files_code_name(answer.error())).c_str());
    return 1;
  }
  vorn::Json out{{"results", (*answer)["results"].size()}, {"more", (*answer)["more"]}, {"partial", (*answer)["partial"]},
                 {"ms", std::lround(took.count())}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
