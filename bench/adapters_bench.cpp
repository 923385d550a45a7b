/*
 * Measures how fast each agent's adapter turns recorded output lines into events. Each registered
 * benchmark pairs an agent with its fixture, and one shared runner does the rest: it builds the
 * long stream once, outside the timed loop, then feeds it line by line to a new adapter in each
 * iteration.
 */
#include "workspace/adapters/agent_adapter.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

namespace {

// A long recorded stream: the agent's real turn repeated until it holds about 32 MB of lines.
std::vector<std::string> large_stream(const std::string& fixture) {
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/tests/fixtures/workspace/" + fixture);
  std::vector<std::string> turn;
  for (std::string line; std::getline(in, line);) turn.push_back(line);
  std::vector<std::string> stream;
  std::size_t bytes = 0;
  // Whole turns are added, so the stream ends at a turn's end, at or a little past the limit. A
  // fixture without lines would never raise the count, hence the second condition.
  while (bytes < (32u << 20) && !turn.empty()) {
    for (const auto& line : turn) {
      stream.push_back(line);
      bytes += line.size() + 1;
    }
  }
  return stream;
}

void run_adapter(benchmark::State& state, vorn::Agent agent, const std::string& fixture) {
  const auto stream = large_stream(fixture);
  std::size_t bytes = 0;
  for (const auto& line : stream) bytes += line.size() + 1;
  for (auto _ : state) {
    // Made inside the loop so that each pass starts with an adapter that has seen no lines; its
    // construction is timed too.
    auto adapter = vorn::make_agent_adapter(agent, {"/home/user/work/project"});
    std::size_t events = 0;
    for (const auto& line : stream) events += adapter->on_line(line).size();
    // Keeps the compiler from dropping the sum as unused.
    benchmark::DoNotOptimize(events);
  }
  state.counters["lines/s"] = benchmark::Counter(double(stream.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
}

void BM_ClaudeAdapter(benchmark::State& state) { run_adapter(state, vorn::Agent::claude, "claude/claude-work.jsonl"); }
void BM_CodexAdapter(benchmark::State& state) { run_adapter(state, vorn::Agent::codex, "codex/codex-work.jsonl"); }
void BM_OpenCodeAdapter(benchmark::State& state) { run_adapter(state, vorn::Agent::opencode, "opencode/opencode-work.jsonl"); }
BENCHMARK(BM_ClaudeAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodexAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCodeAdapter)->Unit(benchmark::kMillisecond);

}  // namespace
