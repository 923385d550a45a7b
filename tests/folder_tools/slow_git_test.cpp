// A step's diffs on a repository behind a slow but healthy disk: every call of ours and of git
// answers, each after tens of milliseconds, so git makes many calls before its first byte. That is
// a live folder: its diffs are all made, or, past the time cap, cut short for time; it is never
// reported as a folder that does not answer.
#include "ground/app_state.hpp"
#include "sessions/session_recorder.hpp"
#include "support/delayed_mirror.hpp"
#include "support/fixtures.hpp"
#include "workspace/gitsafe.hpp"
#include "workspace/login_path.hpp"
#include "workspace/session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Before main, while the process has one thread: mounts made here die with the process.
const std::string private_mounts = testing::enter_private_mounts();

void git(const fs::path& repo, const std::string& args) {
  const std::string command = "git -C '" + repo.string() +
                              "' -c user.name=t -c user.email=t@example.invalid -c init.defaultBranch=main " + args +
                              " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string diff_of(const std::string& path) { return "--- a/" + path + "\n+++ b/" + path + "\n@@ -1,1 +1,1 @@\n-one\n+two\n"; }

constexpr int file_count = 30;

struct SlowGit : ::testing::Test {
  TempDir dir;
  std::vector<FileChange> changes;
  std::optional<testing::DelayedMirror> slow;

  void SetUp() override {
    ASSERT_EQ(private_mounts, "");
    (void)login_path();  // as the application does at its start: git is found on it
    const fs::path source = dir / "source";
    for (int i = 1; i <= file_count; ++i) {
      const std::string name = "file-" + std::to_string(i) + ".txt";
      testing::write_file(source / name, "one\n");
      changes.push_back({name, FileChangeKind::update, std::nullopt});
    }
    testing::write_file(source / "last.txt", "one\n");
    git(source, "init -q");
    git(source, "add -A");
    git(source, "commit -q -m first");
  }

  // Every call answers after one of `delays`, in turn: git makes some hundred calls per file.
  void mount(std::vector<std::chrono::milliseconds> delays) {
    slow.emplace(dir / "slow", dir / "source", std::move(delays));
    ASSERT_EQ(slow->problem(), "");
  }
};

TEST_F(SlowGit, DiffsOfASlowFolderAreMadeOrCutShortForTime) {
  for (const auto& item : changes) testing::write_file(dir / "source" / item.path, "two\n");
  mount({10ms, 20ms, 30ms});
  struct Case {
    const char* what;
    DiffBounds bounds;
    DiffsCut cut;
  } cases[] = {
      // Git makes some 200 calls before its first byte here: over 4 s of the disk's delays alone,
      // far longer than this stall, and none comes.
      {"within the cap", {.stall = 3s, .cap = 10min}, DiffsCut::none},
      {"past the cap", {.stall = 3s, .cap = 15s}, DiffsCut::out_of_time},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    const auto calls_before = slow->calls();
    const auto made = diffs_within(slow->path(), changes, one.bounds);
    EXPECT_EQ(made.cut, one.cut);
    ASSERT_EQ(made.files.size(), changes.size());
    const std::size_t done = one.cut == DiffsCut::none ? changes.size() : made.looked_at;
    if (one.cut == DiffsCut::none) EXPECT_EQ(made.looked_at, changes.size());
    else EXPECT_LT(made.looked_at, changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i)
      EXPECT_EQ(made.files[i].diff, i < done ? std::optional(diff_of(changes[i].path)) : std::nullopt) << i;
    EXPECT_GT(slow->calls() - calls_before, 100u) << "the disk was not in the way";
  }
}

// A Codex turn on a slower disk, with the runner's own bounds: the first step's diffs take longer
// than the time cap allows, so those made are kept and the turn is told they were cut short for
// time, not that the folder does not answer; the next step still gets its diff.
TEST_F(SlowGit, ACodexTurnOnASlowFolderIsCutShortForTimeNotTakenForGone) {
  mount({40ms, 70ms, 100ms, 60ms});
  ::setenv("VORN_TEST_FILES", std::to_string(file_count).c_str(), 1);
  auto registry = std::make_shared<SessionRegistry>();
  registry->home = dir / "home";
  testing::SessionRecorder recorder;
  TurnStart start;
  start.args.folder_id = "f";
  start.args.prompt = "go";
  start.args.agent = Agent::codex;
  start.cache_dir = dir / "cache";
  start.folder = slow->path();
  start.executable = testing::fixture("agents/codex-edits-many-files");
  start.search_path = "/usr/bin:/bin";
  auto id = start_session(registry, recorder.sink(), std::move(start));
  ASSERT_TRUE(id) << id.error();
  std::vector<Json> steps;
  std::vector<std::string> notices;
  for (const auto& envelope : recorder.wait_for(*id, "session.ended")) {
    const Json& event = envelope["event"];
    if (event["type"] == "step.completed") steps.push_back(event["files"]);
    if (event["type"] == "notice" && event["text"].get<std::string>().find("diffs") != std::string::npos)
      notices.push_back(event["text"]);
  }
  EXPECT_EQ(notices, std::vector<std::string>{"Some changes are shown without their diffs: making them was cut short for time"});
  ASSERT_EQ(steps.size(), 2u);
  ASSERT_EQ(steps[0].size(), static_cast<std::size_t>(file_count));
  std::size_t made = 0;
  while (made < changes.size() && steps[0][made].contains("diff")) ++made;
  EXPECT_GT(made, 0u);
  for (std::size_t i = 0; i < changes.size(); ++i)
    EXPECT_EQ(steps[0][i].value("diff", ""), i < made ? diff_of(changes[i].path) : "") << i;
  ASSERT_EQ(steps[1].size(), 1u);
  EXPECT_EQ(steps[1][0].value("diff", ""), diff_of("last.txt"));
}

}  // namespace
}  // namespace vorn
