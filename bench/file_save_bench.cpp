// A person's saves one after another: 200 saves of a 1 KB file in a project folder, each from the
// hash of the one before, as the editor sends them. Each save is flushed to the disk (as careful
// editors do), and chooses its way by what the file is.
#include "core/encoding.hpp"
#include "workspace/file_commands.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void save_200_in_a_row(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("vorn-save-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::string text(1024, 'a');
  std::ofstream(folder / "notes.txt") << text;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      std::string next = text;
      next[static_cast<std::size_t>(i) % next.size()] = static_cast<char>('b' + i % 20);
      auto saved = vorn::write_file_text(folder, "notes.txt", next, vorn::sha256_hex(text));
      if (!saved) state.SkipWithError(saved.error().c_str());
      text = std::move(next);
    }
  }
  fs::remove_all(folder);
}
BENCHMARK(save_200_in_a_row)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
