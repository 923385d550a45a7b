#include "core/json.hpp"
#include "ground/settings.hpp"

#include <benchmark/benchmark.h>

namespace {

// Settings are read at every start and written at every change; both should stay negligible.
vorn::Settings sample_settings() {
  vorn::Settings s;
  for (int i = 0; i < 50; ++i) s.folders.push_back({vorn::new_working_folder_id(), "/home/user/project" + std::to_string(i), "project"});
  s.server = "https://vorn.example.com";
  return s;
}

void BM_SerializeSettings(benchmark::State& state) {
  auto s = sample_settings();
  for (auto _ : state) benchmark::DoNotOptimize(vorn::serialize_settings(s));
}
BENCHMARK(BM_SerializeSettings);

void BM_ParseSettings(benchmark::State& state) {
  auto text = vorn::serialize_settings(sample_settings());
  for (auto _ : state) benchmark::DoNotOptimize(vorn::parse_settings(text));
}
BENCHMARK(BM_ParseSettings);

}  // namespace
