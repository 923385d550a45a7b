// The small Files read as the assistant asks for it over the link, through the whole request (rate
// windows, the job on a worker counted against its mount, the record line): ROUNDS reads one after
// another, then ROUNDS rounds of 32 at once. Prints the medians in microseconds, of each read and
// of each round of 32, on the application's own runtime threads; and the floor: a round of 32 plain
// reads of the same file (open, read, close) on a pool of as many threads as the runtime's pool.
// Beside each wall-clock median, the processor time the process spent per read in that phase (all
// its threads): unlike a wait it does not grow with what else runs on the machine.
//
//   files_read [ROUNDS]
#include "bridges/files_ops.hpp"
#include "ground/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Discard : vorn::FilesReplySink {
  bool ok = false;
  asio::awaitable<bool> send_answer(const vorn::Json& answer) override {
    ok = answer.value("ok", false);
    co_return true;
  }
  asio::awaitable<bool> send_data(std::string_view) override { co_return true; }
};

// Processor time of the whole process (every thread) so far, in microseconds.
double cpu_us() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(used.ru_utime) + us(used.ru_stime);
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  char pattern[] = "/tmp/files-read-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const fs::path root = fs::canonical(pattern), home = root / "home", folder = home / "Docs";
  fs::create_directories(folder);
  std::ofstream(folder / "note.txt") << "A small note, as most reads are.\n";

  auto files = std::make_shared<vorn::FilesState>();
  files->record.path = root / "data" / "mac-files-record.jsonl";
  files->limits.per_minute = 1'000'000;
  vorn::publish_files_config(*files, vorn::FilesConfig{"bench", {vorn::Folder{"f0", folder.string(), "Docs"}}, home, {}});
  const vorn::RuntimeThreads threads = vorn::application_threads();
  vorn::Runtime runtime(threads.workers, threads.blocking);
  const vorn::Json request{{"folder", "f0"}, {"path", "note.txt"}};
  auto read = [&] {
    return asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<bool> {
          Discard sink;
          co_await vorn::handle_files_request(vorn::FilesOp::read, request, "bench", files, sink);
          co_return sink.ok;
        },
        asio::use_future);
  };

  int failed = 0;
  std::vector<double> single, burst;
  const double reads_of_rounds = rounds * 32.0;
  double cpu = cpu_us();
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    failed += read().get() ? 0 : 1;
    single.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const double single_cpu = (cpu_us() - cpu) / rounds;
  cpu = cpu_us();
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    std::vector<std::future<bool>> all;
    for (int k = 0; k < 32; ++k) all.push_back(read());
    for (auto& one : all) failed += one.get() ? 0 : 1;
    burst.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const double burst_cpu = (cpu_us() - cpu) / reads_of_rounds;
  runtime.stop();
  asio::thread_pool pool(threads.blocking);
  const std::string note = (folder / "note.txt").string();
  std::vector<double> floor;
  cpu = cpu_us();
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    std::vector<std::future<bool>> all;
    for (int k = 0; k < 32; ++k)
      all.push_back(asio::post(pool, asio::use_future([&note] {
        char bytes[256];
        const int fd = ::open(note.c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = fd >= 0 && ::read(fd, bytes, sizeof bytes) > 0;
        if (fd >= 0) ::close(fd);
        return read;
      })));
    for (auto& one : all) failed += one.get() ? 0 : 1;
    floor.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const double floor_cpu = (cpu_us() - cpu) / reads_of_rounds;
  pool.join();
  std::printf("{\"read_us\":%.0f,\"round_of_32_us\":%.0f,\"floor_32_us\":%.0f,\"read_cpu_us\":%.1f,"
              "\"round_cpu_us_per_read\":%.1f,\"floor_cpu_us_per_read\":%.1f,\"failed\":%d}\n",
              median(single), median(burst), median(floor), single_cpu, burst_cpu, floor_cpu, failed);
  fs::remove_all(root);
  return failed ? 1 : 0;
}
