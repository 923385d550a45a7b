#pragma once
// What an earlier instance killed before its exit steps ran leaves behind: the processes of its
// agent turns and terminal commands (what its turn keepers still held too), the mount points its
// Codex turns made, and its private folders in the cache (session homes, the Mac browser's
// profile, opened views). Cleared at start-up, before anything new is started.
#include <filesystem>

namespace vorn {

void clear_leftovers(const std::filesystem::path& cache_dir);

}  // namespace vorn
