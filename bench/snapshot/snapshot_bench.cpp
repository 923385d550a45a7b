// Reading pages of 1k, 10k and 50k controls and a long real manual: the engine's `read` against
// Playwright's aria snapshot of the same page, both in Debian's Chromium, in one run. The engine
// reads through the operation the link runs; Playwright (from ui/node_modules) runs in a node child
// with a browser of its own.
// Counter `bytes`: the size of what the assistant would get (the engine's JSON answer, the aria
// snapshot's text). The last lines give each page's mean times, for bench/run's table.
#include "engine/executor.hpp"
#include "engine/support/engine_rig.hpp"
#include "platform/child_process.hpp"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace engine = vorn::engine;
using vorn::Json;
using Clock = std::chrono::steady_clock;

// Pages of 1k, 10k and 50k controls (five a row), and a long real manual where the computer has one.
struct BenchPage {
  std::string name;
  std::string path;
  std::string body;
};

std::string catalogue(int rows) {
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

const std::vector<BenchPage>& pages() {
  static const std::vector<BenchPage> list = [] {
    std::vector<BenchPage> out;
    for (int controls : {1000, 10000, 50000})
      out.push_back({std::to_string(controls / 1000) + "k controls", "/controls-" + std::to_string(controls),
                     catalogue(controls / 5)});
    std::ifstream manual("/usr/share/doc/nodejs/api/all.html", std::ios::binary);
    if (manual) out.push_back({"node's API manual", "/manual", std::string(std::istreambuf_iterator<char>(manual), {})});
    return out;
  }();
  return list;
}

// The engine on Chromium serving the pages; made on first use, dropped by main before it returns.
std::unique_ptr<vorn::testing::EngineRig>& rig_slot() {
  static std::unique_ptr<vorn::testing::EngineRig> slot;
  return slot;
}

vorn::testing::EngineRig& rig() {
  auto& slot = rig_slot();
  if (!slot) {
    slot = std::make_unique<vorn::testing::EngineRig>();
    for (const BenchPage& page : pages()) {
      slot->site().server().route("GET", page.path, [body = page.body](const vorn::standin::Request&) {
        return vorn::standin::Reply{200, body, {{"Content-Type", "text/html; charset=utf-8"}}};
      });
    }
  }
  return *slot;
}

engine::OpResult run_op(std::string_view name, const Json& fields) {
  const vorn::LinkOp* row = vorn::find_link_op(name);
  // Through text, as the link reads it: non-negative numbers arrive unsigned.
  vorn::LinkRequest request{Json::parse(fields.dump()), row};
  return rig().run(engine::run_browser_op(std::nullopt, rig().handle(), request, row->index));
}

// Mean seconds per iteration of each side on each page, for the closing ratios.
struct Means {
  double engine = 0;
  double aria = 0;
};
std::map<std::string, Means>& means() {
  static std::map<std::string, Means> table;
  return table;
}

void engine_read(benchmark::State& state) {
  const BenchPage& page = pages().at(static_cast<std::size_t>(state.range(0)));
  Json opened = run_op("open", Json{{"url", rig().site().url("a", page.path)}, {"elements", 0}, {"text", 0}}).answer;
  if (opened.value("ok", false) != true) {
    state.SkipWithError(("open failed: " + opened.dump()).c_str());
    return;
  }
  const Json fields{{"elements", 200}, {"text", 12000}};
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
  state.SetLabel(page.name);
  state.counters["bytes"] = static_cast<double>(bytes);
  means()[page.name].engine = total / static_cast<double>(state.iterations());
}

// The node child driving Playwright on one page, with its output read line by line.
class AriaSnapshots {
 public:
  explicit AriaSnapshots(const std::string& address) {
    vorn::ChildCommand command{.program = "/usr/bin/node",
                               .args = {std::string(VORN_SOURCE_DIR) + "/bench/snapshot/aria_snapshot.mjs",
                                        std::string(VORN_SOURCE_DIR) + "/ui",
                                        vorn::testing::chromium_executable.string(), address},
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

void playwright_aria_snapshot(benchmark::State& state) {
  const BenchPage& page = pages().at(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  double total = 0;
  try {
    AriaSnapshots snapshots(rig().site().url("a", page.path));
    for (auto _ : state) {
      auto [seconds, size] = snapshots.take();
      state.SetIterationTime(seconds);
      total += seconds;
      bytes = size;
    }
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  state.SetLabel(page.name);
  state.counters["bytes"] = static_cast<double>(bytes);
  means()[page.name].aria = total / static_cast<double>(state.iterations());
}

void every_page(benchmark::internal::Benchmark* bench) {
  for (std::size_t i = 0; i < pages().size(); ++i) bench->Arg(static_cast<std::int64_t>(i));
}
BENCHMARK(engine_read)->Apply(every_page)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(playwright_aria_snapshot)->Apply(every_page)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rig_slot().reset();
  // One line a page that both sides read, for bench/run: "snapshot <tab> page <tab> ours s <tab> aria s".
  for (const auto& [name, seconds] : means())
    if (seconds.engine > 0 && seconds.aria > 0)
      std::printf("snapshot\t%s\t%.6f\t%.6f\n", name.c_str(), seconds.engine, seconds.aria);
  return 0;
}
