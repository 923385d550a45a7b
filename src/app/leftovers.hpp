#pragma once
// What an earlier instance killed before its exit steps ran leaves behind: the processes of its
// agent turns and of its terminal commands still running then (what its turn keepers still held
// too), as its own records name them, the mount points its Codex turns made, and its private
// folders in the cache (session homes, the assistant browser's profile, opened views). Cleared at
// start-up, before anything new is started, on a worker of its own, and only by a start that is
// alone with its data folder (platform/data_folder_lock.hpp) and whose records name no instance that
// still runs (the lock's file may have been removed or replaced under one): beside a live instance
// they are its running work. The cleared folders are moved aside at once and removed behind the start,
// which thousands of records would otherwise hold up for minutes on a busy disk. What the person's
// commands left after they ended, or moved out of their process group, is the person's, and is never
// touched; a record that cannot be read as written is dropped.
#include <filesystem>

namespace vorn {

void clear_leftovers(const std::filesystem::path& cache_dir);

}  // namespace vorn
