// Reading a page of 5,000 controls: the engine's `read` against Playwright's aria snapshot of the
// same page, both in Debian's Chromium, in one run. The engine reads through the operation the
// link runs; Playwright (from ui/node_modules) runs in a node child with a browser of its own.
// Counter `bytes`: the size of what the assistant would get (the engine's JSON answer, the aria
// snapshot's text). The last line gives the ratio of the mean times.
#include "engine/executor.hpp"
#include "engine/support/engine_rig.hpp"
#include "workspace/child_process.hpp"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace engine = vorn::engine;
using vorn::Json;
using Clock = std::chrono::steady_clock;

constexpr int rows = 1000;  // five controls a row
const std::string page_path = "/controls-5000";

std::string big_page() {
  std::string body =
      "<!doctype html><title>Catalogue</title><h1>Catalogue</h1><p>Pick items, set their size and "
      "quantity, then add them.</p><table>";
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    body += "<tr><td><input type=checkbox name=pick-" + n + " aria-label=\"Pick item " + n + "\"></td><td><a href=\"/item/" +
            n + "\">Item " + n + "</a></td><td><input name=qty-" + n + " value=1 aria-label=\"Quantity " + n +
            "\"></td><td><select name=size-" + n + " aria-label=\"Size " + n +
            "\"><option>Small</option><option>Medium</option><option>Large</option></select></td>"
            "<td><button type=button>Add " + n + "</button></td></tr>";
  }
  return body + "</table>";
}

// The engine on Chromium serving the page; made on first use, dropped by main before it returns.
std::unique_ptr<vorn::testing::EngineRig>& rig_slot() {
  static std::unique_ptr<vorn::testing::EngineRig> slot;
  return slot;
}

vorn::testing::EngineRig& rig() {
  auto& slot = rig_slot();
  if (!slot) {
    slot = std::make_unique<vorn::testing::EngineRig>();
    std::string body = big_page();
    slot->site().server().route("GET", page_path, [body](const vorn::standin::Request&) {
      return vorn::standin::Reply{200, body, {{"Content-Type", "text/html; charset=utf-8"}}};
    });
  }
  return *slot;
}

engine::OpResult run_op(std::string_view name, const Json& fields) {
  const vorn::LinkOp* row = vorn::find_link_op(name);
  // Through text, as the link reads it: non-negative numbers arrive unsigned.
  vorn::LinkRequest request{Json::parse(fields.dump()), row};
  return rig().run(engine::run_browser_op(std::nullopt, rig().handle(), request, row->index));
}

constexpr const char* aria_name = "aria snapshot";

// Mean seconds per iteration of each benchmark, for the closing ratio.
std::map<std::string, double>& means() {
  static std::map<std::string, double> table;
  return table;
}

void engine_read(benchmark::State& state) {
  static bool opened = false;
  if (!opened) {
    Json answer = run_op("open", Json{{"url", rig().site().url("a", page_path)}, {"elements", 0}, {"text", 0}}).answer;
    if (answer.value("ok", false) != true) {
      state.SkipWithError(("open failed: " + answer.dump()).c_str());
      return;
    }
    opened = true;
  }
  const Json fields{{"elements", state.range(0)}, {"text", state.range(1)}};
  std::size_t bytes = 0;
  double total = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    Json answer = run_op("read", fields).answer;
    total += std::chrono::duration<double>(Clock::now() - started).count();
    if (!answer.contains("view")) {
      state.SkipWithError(("read failed: " + answer.dump()).c_str());
      return;
    }
    bytes = vorn::dump_compact(answer).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  means()["engine_read, elements " + std::to_string(state.range(0)) + ", text " + std::to_string(state.range(1))] =
      total / static_cast<double>(state.iterations());
}
BENCHMARK(engine_read)->Args({200, 12000})->Args({400, 40000})->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The node child driving Playwright, with its output read line by line.
class AriaSnapshots {
 public:
  AriaSnapshots() {
    vorn::ChildCommand command{.program = "/usr/bin/node",
                               .args = {std::string(VORN_SOURCE_DIR) + "/bench/snapshot/aria_snapshot.mjs",
                                        std::string(VORN_SOURCE_DIR) + "/ui",
                                        vorn::testing::chromium_executable.string(), rig().site().url("a", page_path)},
                               .pipe_stdin = true,
                               .pipe_stderr = false};
    auto started = vorn::spawn_child(command);
    if (!started) throw std::runtime_error("node did not start: " + started.error());
    child_ = std::move(*started);
    if (line(120s).find("ready") == std::string::npos) throw std::runtime_error("Playwright did not open the page");
  }
  // One snapshot: Playwright's own measure of it in seconds, and the text's size.
  std::pair<double, std::size_t> take() {
    const char ask[] = "snap\n";
    if (::write(child_.stdin_fd().get(), ask, sizeof ask - 1) != sizeof ask - 1) throw std::runtime_error("node went away");
    Json answer = Json::parse(line(300s));
    return {answer.at("ms").get<double>() / 1000, answer.at("bytes").get<std::size_t>()};
  }

 private:
  std::string line(std::chrono::seconds limit) {
    auto until = Clock::now() + limit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd ready{child_.stdout_fd().get(), POLLIN, 0};
      if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) throw std::runtime_error("Playwright did not answer");
      char chunk[4096];
      auto got = ::read(child_.stdout_fd().get(), chunk, sizeof chunk);
      if (got <= 0) throw std::runtime_error("node ended");
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  vorn::Child child_;
  std::string buffer_;
};

std::unique_ptr<AriaSnapshots>& snapshots_slot() {
  static std::unique_ptr<AriaSnapshots> slot;
  return slot;
}

void playwright_aria_snapshot(benchmark::State& state) {
  auto& snapshots = snapshots_slot();
  std::size_t bytes = 0;
  double total = 0;
  try {
    if (!snapshots) snapshots = std::make_unique<AriaSnapshots>();
    for (auto _ : state) {
      auto [seconds, size] = snapshots->take();
      state.SetIterationTime(seconds);
      total += seconds;
      bytes = size;
    }
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  means()[aria_name] = total / static_cast<double>(state.iterations());
}
BENCHMARK(playwright_aria_snapshot)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  snapshots_slot().reset();
  rig_slot().reset();
  const auto& table = means();
  auto aria = table.find(aria_name);
  if (aria != table.end())
    for (const auto& [name, seconds] : table)
      if (name.starts_with("engine_read"))
        std::printf("%s: %.0f ms against %.0f ms, %.3f of the aria snapshot's time\n", name.c_str(), seconds * 1000,
                    aria->second * 1000, seconds / aria->second);
  return 0;
}
