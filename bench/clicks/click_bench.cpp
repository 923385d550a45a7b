// The whole of an ordinary click through the engine, as the link passes it, on Debian's Chromium:
// a button on a quiet page, and the same button beside a box a 60 fps animation moves. Each click's
// time is from the operation's start to its answer (the press, the settle wait, the reading after);
// a click that did not press the button once counts as none. One warm-up click a page first.
// Prints, for bench/run, "click <tab> page <tab> median ms" a page. Build it from another tree's
// engine (the same file, its bench/clicks) to get that engine's figures.
// Usage: vorn-click-bench [clicks a page, 15 by default]
#include "engine/engine_state.hpp"
#include "engine/snapshot.hpp"
#include "engine/support/engine_rig.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace engine = vorn::engine;
using vorn::Json;
using Clock = std::chrono::steady_clock;

struct BenchPage {
  const char* name;
  const char* path;
  std::string body;
};

const std::string button = "<p id=count>0</p><button type=button id=add>Add to basket</button>"
                           "<script>add.addEventListener('click', () => count.textContent = +count.textContent + 1);</script>";

std::vector<BenchPage> bench_pages() {
  return {
      {"quiet", "/quiet", "<!doctype html><title>Quiet</title>" + button},
      // The box moves on every frame the browser draws, beside the button, never over it.
      {"beside_animation", "/animation",
       "<!doctype html><title>Moving</title><div id=box style='position: absolute; left: 300px; top: 0; width: 40px;"
       " height: 40px; background: #888'></div>" + button +
           "<script>window.frames = 0; (function move(t) { box.style.transform = 'translateX(' + (t / 10 % 200) + 'px)';"
           " frames++; requestAnimationFrame(move); })(0);</script>"},
  };
}

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int clicks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<std::pair<std::string, double>> medians;
  // The rig's start and its readings of an ended engine throw: the bench stops with the reason.
  try {
    vorn::testing::EngineRig rig;
    if (rig.current_tab() == 0) return 1;
    for (const BenchPage& page : bench_pages()) {
      Json opened = rig.open_page(page.path, page.body);
      Json target;
      for (const auto& record : opened["view"]["elements"])
        if (record["text"] == "Add to basket") target = Json{{"ref", record["ref"]}, {"fp", engine::fingerprint(record)}};
      if (opened["ok"] != true || target.is_null()) {
        std::fprintf(stderr, "%s: the page did not open: %s\n", page.name, opened.dump().c_str());
        medians.emplace_back(page.name, NAN);
        continue;
      }
      const std::string session = rig.current_session();
      const auto count = [&] {
        auto value = rig.evaluate(session, "+count.textContent");
        return value && value->is_number() ? value->get<int>() : -1;
      };
      std::vector<double> times;
      for (int i = 0; i <= clicks; ++i) {
        // Clicks are rate-limited as navigations are; the bench clicks more than a minute allows.
        rig.with_state([](engine::EngineState& state) { state.rate_window.clear(); });
        const int before = count();
        const auto start = Clock::now();
        Json answer = rig.operation("click", target).answer;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (answer["ok"] != true || count() != before + 1) {
          std::fprintf(stderr, "%s: a click did not press the button once: %s\n", page.name, answer.dump().c_str());
          continue;
        }
        if (i > 0) times.push_back(ms);
      }
      // A figure beside an animation is one only while the page's loop runs: an engine whose
      // clicks stopped it was measured beside a still page.
      if (page.body.find("frames++") != std::string::npos) {
        const auto frames = [&] {
          auto value = rig.evaluate(session, "frames");
          return value && value->is_number() ? value->get<long>() : -1L;
        };
        const long before = frames();
        bool running = false;
        for (int look = 0; look < 50 && !running; ++look) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          running = frames() > before;
        }
        if (!running) std::fprintf(stderr, "%s: the page's animation stopped under the clicks\n", page.name);
      }
      medians.emplace_back(page.name, median(times));
    }
  } catch (const std::exception& stopped) {
    std::fprintf(stderr, "the bench stopped: %s\n", stopped.what());
    return 1;
  }
  for (const auto& [name, ms] : medians) std::printf("click\t%s\t%.1f\n", name.c_str(), ms);
  return 0;
}
