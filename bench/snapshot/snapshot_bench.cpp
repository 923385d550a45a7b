// Reading pages of 1k, 10k and 50k controls and a long real manual: the engine's `read` against
// Playwright's aria snapshot of the same page, both in Debian's Chromium, in one run. The engine
// reads through the operation the link runs; Playwright (from ui/node_modules) runs in a node child
// with a browser of its own. Four more rows:
// - first reads: pages of 50,000 elements shallow and deep, and one shaped like a single-page
//   application (20,000 elements inside 15 wrappers), each opened afresh before every read, the
//   first read timed against the first aria snapshot of the page freshly loaded;
// - the same work: the engine's page script with no bound on controls or text against Playwright's
//   own aria snapshot script, both run in turn in one page, so neither side does less; each is
//   timed inside the page and its answer then taken out by value, as the engine takes its own;
// - a reading bounded to 200 controls on a catalogue of 140,000 elements against the same on one
//   of 5,600: the reading walks only as far as its bound, so the two should cost about the same.
// Counter `bytes`: the size of what the assistant would get (the engine's JSON answer, the aria
// snapshot's text). Each side has one untimed warm-up call on a page before its timed rounds
// (except first reads, cold by design): Playwright's first call costs several times the next.
// The last lines give, for bench/run's table, each of the same work's six alternating rounds,
// each other page's median times, and the bounded reading's medians on the long and short page.
#include "engine/executor.hpp"
#include "engine/page_scripts.hpp"
#include "engine/support/engine_rig.hpp"
#include "platform/child_process.hpp"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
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

// `elements` elements in `wrappers` nested boxes: paragraphs of text, each with a link.
std::string nested_page(int wrappers, int elements) {
  std::string body = "<!doctype html><title>Nested</title>";
  for (int i = 0; i < wrappers; ++i) body += "<div class=w" + std::to_string(i) + ">";
  for (int i = 0; i < elements / 2; ++i) {
    const std::string n = std::to_string(i);
    body += "<p>Line " + n + " of the report <a href=\"/item/" + n + "\">item " + n + "</a></p>";
  }
  for (int i = 0; i < wrappers; ++i) body += "</div>";
  return body;
}

// A reading bounded to 200 controls on the same catalogue short (400 rows, 5,600 elements) and
// long (10,000 rows, 140,000 elements): its controls all lie in the first rows of either.
const std::vector<BenchPage>& bounded_pages() {
  static const std::vector<BenchPage> list{
      {"5,600 elements", "/bounded-short", catalogue(400)},
      {"140,000 elements", "/bounded-long", catalogue(10000)},
  };
  return list;
}
const std::string bounded_row = "bounded read 140,000 / 5,600 elements";

// Pages read once each after a fresh load.
const std::vector<BenchPage>& fresh_pages() {
  static const std::vector<BenchPage> list{
      {"first read shallow", "/fresh-shallow", nested_page(8, 50000)},
      {"first read deep", "/fresh-deep", nested_page(398, 50000)},
      {"first read SPA-shaped", "/fresh-spa", nested_page(15, 20000)},
  };
  return list;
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
    std::vector<BenchPage> served = pages();
    served.insert(served.end(), fresh_pages().begin(), fresh_pages().end());
    served.insert(served.end(), bounded_pages().begin(), bounded_pages().end());
    for (const BenchPage& page : served) {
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

// Seconds of each timed round of each side on each page, for the closing ratios. Paired rounds
// ran both sides one after the other, so each round is a ratio of its own.
struct Rounds {
  std::vector<double> engine;
  std::vector<double> aria;
  bool paired = false;
};
std::map<std::string, Rounds>& rounds() {
  static std::map<std::string, Rounds> table;
  return table;
}

double median(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
  std::nth_element(seconds.begin(), middle, seconds.end());
  return *middle;
}

// Reads of 200 controls and 12,000 units of text on the page opened once, each timed into `times`.
void measure_engine_reads(benchmark::State& state, const BenchPage& page, std::vector<double>& times) {
  Json opened = run_op("open", Json{{"url", rig().site().url("a", page.path)}, {"elements", 0}, {"text", 0}}).answer;
  if (opened.value("ok", false) != true) {
    state.SkipWithError(("open failed: " + opened.dump()).c_str());
    return;
  }
  const Json fields{{"elements", 200}, {"text", 12000}};
  run_op("read", fields);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    Json answer = run_op("read", fields).answer;
    times.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    if (!answer.contains("view")) {
      state.SkipWithError(("read failed: " + answer.dump()).c_str());
      return;
    }
    bytes = vorn::dump_compact(answer).size();
  }
  state.SetLabel(page.name);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void engine_read(benchmark::State& state) {
  const BenchPage& page = pages().at(static_cast<std::size_t>(state.range(0)));
  measure_engine_reads(state, page, rounds()[page.name].engine);
}

// The long catalogue's reads are the row's own side, the short one's the side it is held against.
void engine_bounded_read(benchmark::State& state) {
  const bool long_page = state.range(0) == 1;
  Rounds& row = rounds()[bounded_row];
  measure_engine_reads(state, bounded_pages().at(long_page ? 1 : 0), long_page ? row.engine : row.aria);
}

// The first read of a page just opened: the open reads nothing, the read after it is timed.
void engine_first_read(benchmark::State& state) {
  const BenchPage& page = fresh_pages().at(static_cast<std::size_t>(state.range(0)));
  const Json opening{{"url", rig().site().url("a", page.path)}, {"elements", 0}, {"text", 0}};
  const Json fields{{"elements", 200}, {"text", 12000}};
  std::size_t bytes = 0;
  std::vector<double>& times = rounds()[page.name].engine;
  for (auto _ : state) {
    Json opened = run_op("open", opening).answer;
    if (opened.value("ok", false) != true) {
      state.SkipWithError(("open failed: " + opened.dump()).c_str());
      return;
    }
    auto started = Clock::now();
    Json answer = run_op("read", fields).answer;
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds);
    if (!answer.contains("view")) {
      state.SkipWithError(("read failed: " + answer.dump()).c_str());
      return;
    }
    bytes = vorn::dump_compact(answer).size();
  }
  state.SetLabel(page.name);
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The node child driving Playwright on one page, with its output read line by line.
class AriaSnapshots {
 public:
  // `script`: a file holding an expression the child runs in the page when asked "script".
  explicit AriaSnapshots(const std::string& address, const std::string& script = "") {
    vorn::ChildCommand command{.program = "/usr/bin/node",
                               .args = {std::string(VORN_SOURCE_DIR) + "/bench/snapshot/aria_snapshot.mjs",
                                        std::string(VORN_SOURCE_DIR) + "/ui",
                                        vorn::testing::chromium_executable.string(), address, script},
                               .pipe_stdin = true,
                               .pipe_stderr = false};
    auto started = vorn::spawn_child(command);
    if (!started) throw std::runtime_error("node did not start: " + started.error());
    child_ = std::move(*started);
    if (line(120s).find("ready") == std::string::npos) throw std::runtime_error("Playwright did not open the page");
  }
  // One snapshot ("snap"), one of the page loaded afresh ("fresh"), or one run of the script
  // ("script") or of the aria snapshot's own script ("aria-script") with its answer taken out: the
  // child's own measure of it in seconds, and the answer's size.
  std::pair<double, std::size_t> take(const std::string& what = "snap") {
    const std::string ask = what + "\n";
    if (::write(child_.stdin_fd().get(), ask.data(), ask.size()) != static_cast<ssize_t>(ask.size()))
      throw std::runtime_error("node went away");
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

// Playwright's aria snapshot of one page, `what` times: "snap" on the page as loaded once, after
// a warm-up snapshot, "fresh" on the page loaded anew before each.
void measure_aria_snapshots(benchmark::State& state, const BenchPage& page, const std::string& what) {
  std::size_t bytes = 0;
  std::vector<double>& times = rounds()[page.name].aria;
  try {
    AriaSnapshots snapshots(rig().site().url("a", page.path));
    if (what == "snap") snapshots.take(what);
    for (auto _ : state) {
      auto [seconds, size] = snapshots.take(what);
      state.SetIterationTime(seconds);
      times.push_back(seconds);
      bytes = size;
    }
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  state.SetLabel(page.name);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void playwright_aria_snapshot(benchmark::State& state) {
  measure_aria_snapshots(state, pages().at(static_cast<std::size_t>(state.range(0))), "snap");
}

void playwright_fresh_aria_snapshot(benchmark::State& state) {
  measure_aria_snapshots(state, fresh_pages().at(static_cast<std::size_t>(state.range(0))), "fresh");
}

// The engine's page script unbounded and the aria snapshot's script, in turn on one page of one
// browser.
void same_work(benchmark::State& state) {
  const BenchPage& page = pages().at(static_cast<std::size_t>(state.range(0)));
  const std::string script_file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                  "/vorn-snapshot-bench-" + std::to_string(::getpid()) + ".js";
  std::ofstream(script_file) << vorn::engine::read_script(1'000'000'000, 1'000'000'000);
  Rounds& times = rounds()["same work " + page.name];
  times.paired = true;
  std::size_t bytes = 0;
  try {
    AriaSnapshots page_side(rig().site().url("a", page.path), script_file);
    page_side.take("script");
    page_side.take("aria-script");
    bool script_first = true;
    for (auto _ : state) {
      double script = 0;
      double aria = 0;
      if (script_first) {
        std::tie(script, bytes) = page_side.take("script");
        aria = page_side.take("aria-script").first;
      } else {
        aria = page_side.take("aria-script").first;
        std::tie(script, bytes) = page_side.take("script");
      }
      script_first = !script_first;
      state.SetIterationTime(script);
      times.engine.push_back(script);
      times.aria.push_back(aria);
    }
  } catch (const std::exception& failure) {
    std::remove(script_file.c_str());
    state.SkipWithError(failure.what());
    return;
  }
  std::remove(script_file.c_str());
  state.SetLabel(page.name);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void every_page(benchmark::internal::Benchmark* bench) {
  for (std::size_t i = 0; i < pages().size(); ++i) bench->Arg(static_cast<std::int64_t>(i));
}
BENCHMARK(engine_read)->Apply(every_page)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(engine_bounded_read)->Arg(0)->Arg(1)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(playwright_aria_snapshot)->Apply(every_page)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
void every_fresh_page(benchmark::internal::Benchmark* bench) {
  for (std::size_t i = 0; i < fresh_pages().size(); ++i) bench->Arg(static_cast<std::int64_t>(i));
}
BENCHMARK(engine_first_read)->Apply(every_fresh_page)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(playwright_fresh_aria_snapshot)->Apply(every_fresh_page)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
// The 10k controls and the manual: pages where controls and text both weigh.
void same_work_pages(benchmark::internal::Benchmark* bench) {
  for (std::size_t i : {1, 3})
    if (i < pages().size()) bench->Arg(static_cast<std::int64_t>(i));
}
BENCHMARK(same_work)->Apply(same_work_pages)->Iterations(6)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rig_slot().reset();
  // For bench/run, "snapshot <tab> page <tab> ours s <tab> aria s": one line a paired round, else
  // one line a page that both sides read, with its medians.
  for (const auto& [name, times] : rounds()) {
    if (times.paired) {
      for (std::size_t i = 0; i < std::min(times.engine.size(), times.aria.size()); ++i)
        std::printf("snapshot\t%s\t%.6f\t%.6f\n", name.c_str(), times.engine[i], times.aria[i]);
    } else if (!times.engine.empty() && !times.aria.empty()) {
      std::printf("snapshot\t%s\t%.6f\t%.6f\n", name.c_str(), median(times.engine), median(times.aria));
    }
  }
  return 0;
}
