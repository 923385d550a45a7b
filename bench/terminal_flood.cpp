// A terminal command that prints without end, as the application runs it: the command's output
// goes to a stand-in window that takes each event after reading it (`taken_us` microseconds per
// event, 0 for at once). Measured: how much the process grew while the command ran and after it was
// stopped, the longest a small job queued on the runtime waited meanwhile (what a command from the
// page waits for), and how much output was shown. One JSON line on standard output.
//
//   terminal_flood [SECONDS=10] [COMMAND=yes] [TAKEN_US=0]
#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "app/state_setup.hpp"
#include "ground/app.hpp"
#include "ground/runtime.hpp"
#include "workspace/terminal.hpp"

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string command = argc > 2 ? argv[2] : "yes";
  const int taken_us = argc > 3 ? std::atoi(argv[3]) : 0;

  const auto folder = std::filesystem::temp_directory_path() / ("terminal-flood-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "project");
  vorn::AssetTable assets{{}};
  vorn::AppContext context = vorn::build_app_context(assets);
  vorn::Runtime runtime{2, 2};
  vorn::App app{context, runtime, {}};
  std::atomic<long long> shown_bytes = 0;
  std::atomic<bool> exited = false;
  // The window: one thread that reads each event and takes it, in order.
  vorn::Runtime window{1, 1};
  app.attach_shell(
      nullptr,
      [&](std::string_view, std::string_view, const vorn::Json& payload) {
        if (payload.value("type", "") == "exit") exited = true;
      },
      [&](std::string_view, std::string_view, const vorn::Json& payload, std::function<void()> taken) {
        boost::asio::post(window.executor(), [&, text = vorn::dump_compact(payload), taken = std::move(taken)] {
          shown_bytes += static_cast<long long>(text.size());
          if (taken_us > 0) std::this_thread::sleep_for(microseconds(taken_us));
          taken();
        });
      });
  vorn::AppStateInputs inputs;
  inputs.data_dir = folder / "data";
  inputs.cache_dir = folder / "cache";
  app.manage(vorn::make_app_state(std::move(inputs)));

  const long before = resident_kib();
  auto id = vorn::start_terminal_command(app, app.state()->terminals, folder / "project", "f", command, "/bin/sh");
  if (!id) {
    std::fprintf(stderr, "terminal_flood: %s\n", id.error().c_str());
    return 1;
  }
  long peak = before;
  microseconds slowest_job{0};
  for (const auto end = steady_clock::now() + seconds * 1s; steady_clock::now() < end;) {
    std::promise<void> ran;
    const auto queued = steady_clock::now();
    boost::asio::post(runtime.executor(), [&] { ran.set_value(); });
    ran.get_future().wait();
    slowest_job = std::max(slowest_job, duration_cast<microseconds>(steady_clock::now() - queued));
    peak = std::max(peak, resident_kib());
    std::this_thread::sleep_for(50ms);
  }
  vorn::stop_all_terminals(*app.state());
  while (!exited) std::this_thread::sleep_for(10ms);
  const long after = resident_kib();
  std::printf("{\"command\": \"%s\", \"seconds\": %d, \"shown_mib\": %.1f, \"grew_kib\": %ld, \"kept_kib\": %ld, "
              "\"slowest_job_ms\": %.1f}\n",
              command.c_str(), seconds, static_cast<double>(shown_bytes) / (1 << 20), peak - before, after - before,
              static_cast<double>(slowest_job.count()) / 1000);
  window.stop();
  runtime.stop();
  std::filesystem::remove_all(folder);
  return 0;
}
