#include "app/leftovers.hpp"
#include "core/ids.hpp"
#include "workspace/turn_processes.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The records a start finds after an instance was killed with many runs behind it: each sound, each
// naming a turn's mark and a command's shell long gone.
void write_records(const fs::path& cache, int count) {
  const std::string gone = std::to_string(::getpid()) + " 1";  // this id, but not this start time
  for (int at = 0; at < count; ++at) {
    const fs::path record = vorn::turn_records(cache) / vorn::new_uuid();
    fs::create_directories(record);
    std::ofstream(record / "instance") << gone;
    std::ofstream(record / "turn-mark") << vorn::new_uuid();
    std::ofstream(record / "command") << gone << ' ' << vorn::new_uuid();
  }
}

// The clearing a start waits for before its window, over `state.range(0)` records.
void clear_sound_records(benchmark::State& state) {
  const fs::path cache = fs::temp_directory_path() / ("vorn-leftovers-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    state.PauseTiming();
    write_records(cache, static_cast<int>(state.range(0)));
    state.ResumeTiming();
    vorn::clear_leftovers(cache);
  }
  std::error_code ignored;  // what the clearing moved aside may be going meanwhile
  fs::remove_all(cache, ignored);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(clear_sound_records)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
