#include "app/leftovers.hpp"

#include "workspace/turn_end.hpp"
#include "workspace/turn_processes.hpp"

#include <vector>

namespace vorn {

void clear_leftovers(const std::filesystem::path& cache_dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> turns;
  std::error_code error;
  for (fs::directory_iterator it(turn_records(cache_dir), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    turns.push_back(it->path());
  }
  // Only what the records name, and the processes first: a turn left running could still be
  // writing into its session folder.
  for (const auto& turn : turns) end_recorded_processes(turn);
  for (const auto& turn : turns) end_turn_record(turn);
  for (const char* leftover : {"sessions", "mac-browser", "view", "turns"}) {
    std::error_code ignored;
    fs::remove_all(cache_dir / leftover, ignored);
  }
}

}  // namespace vorn
