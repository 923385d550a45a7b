#include "app/leftovers.hpp"

#include "core/ids.hpp"
#include "platform/beneath.hpp"
#include "platform/folder_hold.hpp"
#include "platform/folder_waits.hpp"
#include "workspace/turn_end.hpp"
#include "workspace/turn_processes.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// What is cleared is moved aside at once under a name of this kind and removed behind the start:
// removing thousands of records takes minutes on a busy disk, and the window need not wait for it.
constexpr std::string_view cleared_prefix = ".cleared-";

// The names in a folder, read without following a link in its place.
std::vector<std::string> folder_names(const fs::path& path) {
  std::vector<std::string> names;
  auto opened = open_entry_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!opened || !S_ISDIR(opened->info.st_mode)) return names;
  DIR* folder = ::fdopendir(opened->fd.release());
  if (!folder) return names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  return names;
}

// Removes what earlier clearings moved aside, on a worker of its own that nobody waits for, so that
// it holds no place of the cache's mount meanwhile.
void remove_cleared(const fs::path& cache_dir) {
  static OutsidePlaces removals{1};
  OutsideWork<bool> removal(removals, "cleared", [cache_dir](const OutsideTask&) {
    for (const auto& name : folder_names(cache_dir)) {
      std::error_code ignored;
      if (name.starts_with(cleared_prefix)) fs::remove_all(cache_dir / name, ignored);
    }
    return true;
  });
}

void clear(const fs::path& cache_dir, const OutsideTask& task) {
  // Every running instance holds the cache folder itself, whatever became of the data folder's lock
  // file or of the data folder: what lies here is its work, even when no record names it.
  const auto alone = hold_folder_alone(cache_dir);
  if (!alone) {
    std::fprintf(stderr, "vorn-desktop: the cache folder %s is held by a running instance; what it holds stays\n",
                 cache_dir.c_str());
    return;
  }
  std::vector<fs::path> turns;
  for (const auto& name : folder_names(turn_records(cache_dir))) turns.push_back(turn_records(cache_dir) / name);
  // Records made by an instance that held no folder of its own (an earlier version): what that
  // instance noted while it runs is its running work.
  for (const auto& record : turns) {
    if (auto instance = running_instance(record)) {
      std::fprintf(stderr, "vorn-desktop: the cache folder %s holds the running work of the instance %d; it stays\n",
                   cache_dir.c_str(), static_cast<int>(*instance));
      return;
    }
  }
  for (const auto& [record, why] : end_recorded_processes(turns)) {
    log_dropped_record(record, why);
    std::error_code ignored;
    fs::remove_all(record, ignored);  // removes a link or a FIFO without opening it
    std::erase(turns, record);
  }
  // Only what the records name, and the processes first: a turn left running could still be
  // writing into its session folder.
  for (const auto& turn : turns) remove_made_mount_points(turn);
  // A start that went on without this must not lose what it made since.
  if (task.given_up()) return;
  for (const char* leftover : {"sessions", "mac-browser", "view", "turns"}) {
    std::error_code moved, ignored;
    fs::rename(cache_dir / leftover, cache_dir / (std::string(cleared_prefix) + new_uuid()), moved);
    if (moved && moved != std::errc::no_such_file_or_directory) fs::remove_all(cache_dir / leftover, ignored);
  }
  remove_cleared(cache_dir);
}

}  // namespace

void clear_leftovers(const std::filesystem::path& cache_dir) {
  // The cache may lie on a mount that hangs, and its records may be anything: cleared on a worker
  // of its own while it answers, never on the caller's thread (the window's, at a start).
  OutsideWork<bool> work(folder_places(), folder_place(cache_dir), [cache_dir](const OutsideTask& task) {
    clear(cache_dir, task);
    return true;
  });
  if (auto done = work.wait_within(folder_answer_bound); !done || !*done) {
    std::fprintf(stderr, "vorn-desktop: the cache folder %s does not answer; what an earlier run left stays\n",
                 cache_dir.c_str());
  }
}

}  // namespace vorn
