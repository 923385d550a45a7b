// A Codex step's diffs on a repository behind a slow but healthy share: FILES files at the
// repository's top, each changed since HEAD, diffed with the runner's own bounds. Every call of
// ours and of git answers after a delay between MIN_MS and MAX_MS (spread evenly, in turn). Prints
// how many diffs were made within the bounds, the calls the share answered and the time taken.
// Runs as root or in a user namespace that may mount FUSE (as the tests do).
//
//   slow_share_diffs MIN_MS MAX_MS [FILES]
#include "support/delayed_mirror.hpp"
#include "support/fixtures.hpp"
#include "workspace/gitsafe.hpp"
#include "workspace/login_path.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Before main, while the process has one thread: the mount dies with the process.
const std::string private_mounts = vorn::testing::enter_private_mounts();

bool git(const fs::path& repo, const std::string& args) {
  const std::string command = "git -C '" + repo.string() +
                              "' -c user.name=b -c user.email=b@example.invalid -c init.defaultBranch=main " + args +
                              " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: slow_share_diffs MIN_MS MAX_MS [FILES]\n");
    return 2;
  }
  if (!private_mounts.empty()) {
    std::fprintf(stderr, "slow_share_diffs: %s\n", private_mounts.c_str());
    return 1;
  }
  const int low = std::atoi(argv[1]), high = std::atoi(argv[2]);
  const int count = argc > 3 ? std::atoi(argv[3]) : 30;
  (void)vorn::login_path();
  vorn::testing::TempDir dir;
  const fs::path source = dir / "source";
  std::vector<vorn::FileChange> changes;
  for (int i = 1; i <= count; ++i) {
    const std::string name = "file-" + std::to_string(i) + ".txt";
    vorn::testing::write_file(source / name, "one\n");
    changes.push_back({name, vorn::FileChangeKind::update, std::nullopt});
  }
  if (!git(source, "init -q") || !git(source, "add -A") || !git(source, "commit -q -m first")) return 1;
  for (const auto& item : changes) vorn::testing::write_file(source / item.path, "two\n");

  std::vector<std::chrono::milliseconds> delays;
  for (int step = 0; step < 5; ++step) delays.emplace_back(low + (high - low) * step / 4);
  vorn::testing::DelayedMirror slow(dir / "slow", source, delays);
  if (!slow.problem().empty()) {
    std::fprintf(stderr, "slow_share_diffs: %s\n", slow.problem().c_str());
    return 1;
  }
  const auto began = Clock::now();
  const auto made = vorn::diffs_within(slow.path(), changes);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::size_t diffs = 0;
  for (const auto& item : made.files) diffs += item.diff.has_value();
  const char* cut = made.cut == vorn::DiffsCut::none ? "none" : made.cut == vorn::DiffsCut::stalled ? "stalled" : "out of time";
  std::printf("calls %d-%d ms: %zu of %d diffs made, %llu calls answered, %.1f s, cut: %s\n", low, high, diffs, count,
              static_cast<unsigned long long>(slow.calls()), seconds, cut);
  return 0;
}
