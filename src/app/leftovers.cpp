#include "app/leftovers.hpp"

#include "workspace/turn_processes.hpp"

namespace vorn {

void clear_leftovers(const std::filesystem::path& cache_dir) {
  // The processes first: a turn left running could still be writing into its session folder.
  end_orphaned_marked_processes();
  for (const char* leftover : {"sessions", "mac-browser", "view"}) {
    std::error_code ignored;
    std::filesystem::remove_all(cache_dir / leftover, ignored);
  }
}

}  // namespace vorn
