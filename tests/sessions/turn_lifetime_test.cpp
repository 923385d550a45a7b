// A turn lives exactly its own life. It is started on a worker that ends as soon as the start
// returns, and Linux sends a parent-death signal when the thread that started a child ends: the
// keeper and bubblewrap must outlive that worker. A turn whose keepers were killed at once by the
// turn itself still ends, even while something it left holds its output open. This program runs
// on its own, so its first turns are a fresh instance's first.
#include "core/sigpipe.hpp"
#include "ground/app_state.hpp"
#include "platform/child_process.hpp"
#include "platform/folder_waits.hpp"
#include "platform/process_table.hpp"
#include "platform/sandbox.hpp"
#include "sessions/session_recorder.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"
#include "workspace/session.hpp"
#include "workspace/turn_processes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Inherited by everything the tests start, so that what outlives its turn can be found.
constexpr const char* test_variable = "VORN_LIFETIME_TEST";

bool running(pid_t pid) {
  const auto stat = process_stat(pid);
  return stat && stat->state != 'Z';
}

// Live processes other than this one whose environment holds `entry`.
std::vector<pid_t> carrying(const std::string& entry) {
  std::vector<pid_t> found;
  const std::string nul(1, '\0');
  for (const auto& process : process_table()) {
    if (process.pid == ::getpid() || process.state == 'Z') continue;
    const std::string text = read_proc_file("/proc/" + std::to_string(process.pid) + "/environ");
    if ((nul + text + nul).find(nul + entry + nul) != std::string::npos) found.push_back(process.pid);
  }
  return found;
}

// Until the thread `tid` of this process is gone: by then its death was told to every child that
// asked to be.
bool thread_gone(pid_t tid) {
  const fs::path task = "/proc/self/task/" + std::to_string(tid);
  return testing::eventually([&] { return !fs::exists(task); });
}

class TurnLifetime : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv(test_variable, dir.path().c_str(), 1); }
  void TearDown() override {
    for (pid_t pid : carrying(mark())) ::kill(pid, SIGKILL);  // never leave a leak behind
    ::unsetenv(test_variable);
  }
  std::string mark() const { return std::string(test_variable) + "=" + dir.path().string(); }

  TempDir dir;
};

// A child that reads one line and exits with status 7, started under a keeper or in the sandbox.
struct ShortLivedParentCase {
  const char* name;
  bool sandboxed;
};

void PrintTo(const ShortLivedParentCase& given, std::ostream* out) { *out << given.name; }

class ChildOfAShortLivedThread : public TurnLifetime, public ::testing::WithParamInterface<ShortLivedParentCase> {};

TEST_P(ChildOfAShortLivedThread, KeepsRunningAfterTheThreadEnds) {
  const bool sandboxed = GetParam().sandboxed;
  if (sandboxed && !sandbox_available()) GTEST_SKIP() << "bubblewrap cannot start here";
  ChildCommand command{.program = "/bin/sh", .args = {"-c", "read -r line; exit 7"}, .pipe_stdin = true};
  if (sandboxed) {
    command.args.insert(command.args.begin(), {"--", command.program});
    command.args.insert(command.args.begin(), {"--tmpfs", "/tmp"});
    auto base = bwrap_base_args();
    command.args.insert(command.args.begin(), base.begin(), base.end());
    command.program = std::string(bwrap_program);
    command.sandboxed = true;
  } else {
    ASSERT_TRUE(run_under_turn_keeper(command, new_turn_mark())) << "the turn keeper was not built";
  }
  std::expected<Child, std::string> child = std::unexpected(std::string("not started"));
  pid_t starter_tid = 0;
  std::thread starter([&] {
    starter_tid = ::gettid();
    child = spawn_child(command);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a worker that lives a moment longer
  });
  starter.join();
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(thread_gone(starter_tid));

  block_sigpipe_on_this_thread();  // a child that died with the thread no longer reads
  (void)::write(child->stdin_fd().get(), "go\n", 3);
  const int status = child->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7)
      << "ended with the thread that started it: wait status " << status;
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildOfAShortLivedThread,
                         ::testing::Values(ShortLivedParentCase{"UnderTheKeeper", false},
                                           ShortLivedParentCase{"InTheSandbox", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Five turns started at once the way session_start starts them, each on a worker that ends when
// its start returns; their agents wait until every such worker is gone, then end, each with the
// status its prompt names. Ten rounds, sandboxed and not. A worker ends only after idling a while as
// a spare, so the rounds start one after another and wait for their workers together.
TEST_F(TurnLifetime, FiveTurnsStartedAtOnceEachEndWithTheirOwnStatus) {
  constexpr int rounds = 10;
  constexpr int turns = 5;
  struct Round {
    std::string name;
    int gate = -1;
    std::shared_ptr<SessionRegistry> registry = std::make_shared<SessionRegistry>();
    std::vector<std::string> ids = std::vector<std::string>(turns);
  };
  std::vector<Round> started;
  testing::SessionRecorder recorder;
  std::mutex lock;
  std::vector<pid_t> workers;
  for (bool sandboxed : {false, true}) {
    if (sandboxed && !sandbox_available()) continue;
    for (int round = 0; round < rounds; ++round) {
      Round& at = started.emplace_back();
      at.name = (sandboxed ? "sandboxed, round " : "unsandboxed, round ") + std::to_string(round);
      SCOPED_TRACE(at.name);
      const fs::path project = dir / ("project-" + std::to_string(sandboxed) + "-" + std::to_string(round));
      fs::create_directories(project);
      ASSERT_EQ(::mkfifo((project / "gate").c_str(), 0644), 0);
      // Held open for reading and writing, so that no agent blocks in opening it and no line is lost.
      at.gate = ::open((project / "gate").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(at.gate, 0);
      at.registry->home = dir / "home";

      std::vector<std::thread> starts;
      for (int turn = 0; turn < turns; ++turn) {
        starts.emplace_back([&, turn] {
          TurnStart start{.cache_dir = dir / "cache", .folder = project,
                          .executable = testing::fixture("agents/waits-for-its-gate"), .search_path = "/usr/bin:/bin",
                          .sandboxed = sandboxed};
          start.args = {.folder_id = "f", .prompt = "exit " + std::to_string(20 + turn)};
          WatchedFolderJob<std::string> begin = [&](const OutsideTask&) {
            {
              std::lock_guard hold(lock);
              workers.push_back(::gettid());
            }
            return start_session(at.registry, recorder.sink(), std::move(start));
          };
          auto id = in_folder_until<std::string>(project, std::chrono::steady_clock::now() + std::chrono::minutes(1),
                                                 std::move(begin));
          at.ids[turn] = id ? *id : "refused: " + id.error();
        });
      }
      for (auto& start : starts) start.join();
    }
  }
  for (pid_t worker : workers) ASSERT_TRUE(thread_gone(worker));
  for (const Round& at : started)
    for (int turn = 0; turn < turns; ++turn) ASSERT_EQ(::write(at.gate, "go\n", 3), 3);

  for (const Round& at : started) {
    SCOPED_TRACE(at.name);
    for (int turn = 0; turn < turns; ++turn) {
      const auto envelopes = recorder.wait_for(at.ids[turn], "session.ended");
      ASSERT_FALSE(envelopes.empty()) << at.ids[turn];
      EXPECT_EQ(envelopes.back()["event"],
                Json({{"type", "session.ended"}, {"exit_code", 20 + turn}, {"stopped", false}}))
          << Json(envelopes).dump();
    }
    ::close(at.gate);
  }
  EXPECT_EQ(carrying(mark()), std::vector<pid_t>{}) << "outlived its turn (a sandbox's init with parent 1?)";
  EXPECT_EQ(testing::zombie_children(), std::vector<pid_t>{}) << "left unreaped";
}

// One signal to the keepers' process group ends both keepers and the agent at once; a helper the
// agent put in a session of its own lives on, orphaned, holding the turn's output. The turn still
// ends, and the helper with it while it keeps the turn's mark. One that emptied its environment
// is beyond reach (the README says so), but the turn ends all the same.
TEST_F(TurnLifetime, ATurnThatKillsBothItsKeepersStillEnds) {
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "helper keeps the mark" : "helper emptied its environment");
    const fs::path project = dir / (marked ? "marked" : "unmarked");
    fs::create_directories(project);
    auto registry = std::make_shared<SessionRegistry>();
    testing::SessionRecorder recorder;
    TurnStart start{.cache_dir = dir / "cache", .folder = project,
                    .executable = testing::fixture("agents/kills-its-keepers"), .search_path = "/usr/bin:/bin"};
    start.args = {.folder_id = "f", .prompt = marked ? "marked" : "unmarked"};
    auto id = start_session(registry, recorder.sink(), std::move(start));
    ASSERT_TRUE(id) << id.error();

    const auto envelopes = recorder.wait_for(*id, "session.ended");
    const std::string escaped = testing::read_file(project / "escaped.pid");
    ASSERT_FALSE(escaped.empty());
    EXPECT_EQ(envelopes.back()["event"], Json::parse(R"({"type":"session.ended","stopped":false})"))
        << "the turn never ended";
    if (marked) {
      EXPECT_FALSE(running(std::stoi(escaped))) << "the helper outlived its turn";
    }
    EXPECT_EQ(testing::zombie_children(), std::vector<pid_t>{}) << "left unreaped";
    if (running(std::stoi(escaped))) ::kill(std::stoi(escaped), SIGKILL);
  }
}

}  // namespace
}  // namespace vorn
