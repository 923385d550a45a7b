// Turns started with start_session on the fake agents of tests/fixtures/agents: what only a fake
// can be made to do (hang, shrug off SIGTERM, die by a signal), stops, the refusals before a child
// starts, and the events of a child that could not start.
#include "ground/app_state.hpp"
#include "platform/sandbox.hpp"
#include "sessions/session_recorder.hpp"
#include "support/fixtures.hpp"
#include "workspace/session.hpp"
#include "workspace/session_runner.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::event_types;
using testing::TempDir;

class SessionTurns : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<SessionRegistry> registry = std::make_shared<SessionRegistry>();
  testing::SessionRecorder recorder;

  void SetUp() override {
    fs::create_directories(dir / "project");
    registry->home = dir / "home";
    ::setenv("VORN_TEST_MARK", (dir / "project" / "helper.pid").c_str(), 1);
  }

  TurnStart turn(const std::string& fake, const std::string& prompt = "go", bool sandboxed = false) {
    TurnStart start;
    start.args.folder_id = "f";
    start.args.prompt = prompt;
    start.cache_dir = dir / "cache";
    start.folder = dir / "project";
    start.executable = testing::fixture("agents/" + fake);
    start.search_path = "/usr/bin:/bin";
    start.sandboxed = sandboxed;
    return start;
  }

  std::string started(TurnStart start) {
    auto id = start_session(registry, recorder.sink(), std::move(start));
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or("");
  }

  Json ended(const std::string& id) { return recorder.wait_for(id, "session.ended").back()["event"]; }
};

// Whether a process is gone (or only a zombie waiting for its parent).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  if (!(stat >> pid_text >> name >> state)) return true;
  return state == "Z";
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether the process waits in a write to a full pipe.
bool writing_to_a_full_pipe(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  return std::getline(wchan, where) && where.find("pipe_write") != std::string::npos;
}

// A page that takes none of the events it is sent until told to, then takes each as it comes.
class SlowPage {
 public:
  testing::SessionRecorder recorder;

  std::shared_ptr<const SessionEventSink> sink() {
    return std::make_shared<const SessionEventSink>([this](SessionEnvelope envelope, std::function<void()> taken) {
      recorder.record(session_envelope_json(envelope));
      std::unique_lock hold(lock_);
      ++sent_;
      if (!taking_) return held_.push_back(std::move(taken));
      hold.unlock();
      if (taken) taken();
    });
  }
  std::size_t sent() {
    std::lock_guard hold(lock_);
    return sent_;
  }
  void take_all() {
    std::unique_lock hold(lock_);
    taking_ = true;
    auto held = std::exchange(held_, {});
    hold.unlock();
    for (auto& taken : held)
      if (taken) taken();
  }

 private:
  std::mutex lock_;
  std::size_t sent_ = 0;
  bool taking_ = false;
  std::vector<std::function<void()>> held_;
};

TEST_F(SessionTurns, StopEndsARunningTurnAndEverythingInItsGroup) {
  for (bool sandboxed : {false, true}) {
    if (sandboxed && !sandbox_available()) continue;
    const std::string id = started(turn("hangs", "go", sandboxed));
    recorder.wait_for(id, "notice");  // the agent said "ready"
    auto busy = start_session(registry, recorder.sink(), [&] {
      TurnStart again = turn("hangs");
      again.args.session_id = id;
      return again;
    }());
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(), "it's still working: stop it or wait for it to finish");

    EXPECT_TRUE(stop_session(*registry, id, {}));
    // The agent dies of the SIGTERM; bubblewrap reports that as an exit with 128 + the signal.
    EXPECT_EQ(ended(id), sandboxed ? Json::parse(R"({"type":"session.ended","exit_code":143,"stopped":true})")
                                   : Json::parse(R"({"type":"session.ended","stopped":true})"));
    EXPECT_EQ(event_types(recorder.wait_for(id, "session.ended")),
              (std::vector<std::string>{"user.message", "notice", "session.ended"}));
    if (!sandboxed) {
      const pid_t helper = std::stoi(testing::read_file(dir / "project" / "helper.pid"));
      // The group was signalled before the turn ended; the helper's own exit may lag under load.
      EXPECT_TRUE(gone_within(helper, std::chrono::seconds(5)));
    }
    EXPECT_FALSE(stop_session(*registry, id, {})) << "an idle session has nothing to stop";
  }
}

// A session is its account's: a page of another account (or of nobody) that names it neither stops
// it nor continues it (it starts one of its own); its own account does both.
TEST_F(SessionTurns, ASessionIsContinuedAndStoppedOnlyByItsAccount) {
  const std::string ada = "https://vorn.example u1";
  auto of = [&](const std::string& account, std::optional<std::string> continued = {}) {
    TurnStart start = turn("hangs");
    start.account = account;
    start.args.session_id = std::move(continued);
    return start;
  };
  const std::string id = started(of(ada));
  recorder.wait_for(id, "notice");
  for (const std::string other : {"https://vorn.example u2", "demo u1", "https://other.example u1", ""}) {
    SCOPED_TRACE("a page of '" + other + "'");
    EXPECT_FALSE(stop_session(*registry, id, other));
    const std::string theirs = started(of(other, id));
    EXPECT_NE(theirs, id);
    recorder.wait_for(theirs, "notice");
    EXPECT_TRUE(stop_session(*registry, theirs, other));
    ended(theirs);
  }
  auto busy = start_session(registry, recorder.sink(), of(ada, id));
  ASSERT_FALSE(busy.has_value()) << "its own account continues it";
  EXPECT_EQ(busy.error(), "it's still working: stop it or wait for it to finish");
  EXPECT_TRUE(stop_session(*registry, id, ada));
  ended(id);
}

// Inside the sandbox as without it, a stopped agent is asked first, and ends in its own time.
TEST_F(SessionTurns, AStoppedAgentIsAskedToEndFirst) {
  for (bool sandboxed : {false, true}) {
    if (sandboxed && !sandbox_available()) continue;
    fs::remove(dir / "project" / "helper.pid");
    const std::string id = started(turn("records-its-signal", "go", sandboxed));
    recorder.wait_for(id, "notice");
    EXPECT_TRUE(stop_session(*registry, id, {}));
    EXPECT_EQ(ended(id), Json::parse(R"({"type":"session.ended","exit_code":143,"stopped":true})")) << sandboxed;
    EXPECT_EQ(testing::read_file(dir / "project" / "helper.pid"), "TERM\n") << sandboxed;
  }
}

TEST_F(SessionTurns, ATurnEndsWhatItStartedInAnotherSessionToo) {
  const std::string id = started(turn("leaves-a-session-behind"));
  EXPECT_EQ(ended(id), Json::parse(R"({"type":"session.ended","exit_code":0,"stopped":false})"));
  const pid_t helper = std::stoi(testing::read_file(dir / "project" / "helper.pid"));
  EXPECT_TRUE(gone(helper)) << "the helper outlived the turn";
  if (!gone(helper)) ::kill(helper, SIGKILL);
}

TEST_F(SessionTurns, AnAgentIgnoringSigtermIsKilled) {
  const std::string id = started(turn("ignores-sigterm"));
  recorder.wait_for(id, "notice");
  EXPECT_TRUE(stop_session(*registry, id, {}));
  EXPECT_EQ(ended(id), Json::parse(R"({"type":"session.ended","stopped":true})"));
}

TEST_F(SessionTurns, ExitStopsEveryRunningTurn) {
  const std::string first = started(turn("hangs"));
  const std::string second = started(turn("ignores-sigterm"));
  recorder.wait_for(first, "notice");
  recorder.wait_for(second, "notice");
  stop_all_sessions(*registry);
  EXPECT_TRUE(ended(first)["stopped"].get<bool>());
  EXPECT_TRUE(ended(second)["stopped"].get<bool>());
}

TEST_F(SessionTurns, HowATurnEndedDecidesItsError) {
  struct Case {
    const char* fake;
    Json error;  // null: no error event
    Json ended;
    bool reaped_elsewhere = false;  // SIGCHLD ignored (as a library may set it): the wait fails
  };
  const Case cases[] = {
      {"dies-by-signal", "out of memory\ngiving up", Json::parse(R"({"type":"session.ended","stopped":false})")},
      {"fails-after-result", nullptr, Json::parse(R"({"type":"session.ended","exit_code":3,"stopped":false})")},
      {"exits-silently", "claude stopped unexpectedly",
       Json::parse(R"({"type":"session.ended","exit_code":1,"stopped":false})")},
      // A turn whose end could not be learned is no success.
      {"exits-silently", "claude stopped unexpectedly", Json::parse(R"({"type":"session.ended","stopped":false})"),
       true},
  };
  for (const auto& c : cases) {
    if (c.reaped_elsewhere) ::signal(SIGCHLD, SIG_IGN);
    const std::string id = started(turn(c.fake));
    auto envelopes = recorder.wait_for(id, "session.ended");
    ::signal(SIGCHLD, SIG_DFL);
    EXPECT_EQ(envelopes.back()["event"], c.ended) << c.fake;
    Json error = nullptr;
    for (const auto& envelope : envelopes) {
      if (envelope["event"]["type"] == "error") {
        error = envelope["event"]["message"];
        EXPECT_EQ(envelope["source"], "claude");
      }
    }
    EXPECT_EQ(error, c.error) << c.fake;
  }
}

TEST_F(SessionTurns, AChildThatCannotStartStillAnswersTheSessionAndEndsIt) {
  testing::write_file(dir / "project" / ".claude" / "settings.json", "{}");
  TurnStart start = turn("hangs");
  start.executable = dir / "no-such-agent";
  const std::string id = started(std::move(start));
  auto envelopes = recorder.wait_for(id, "session.ended");
  ASSERT_EQ(event_types(envelopes), (std::vector<std::string>{"user.message", "notice", "error", "session.ended"}));
  EXPECT_EQ(envelopes[1]["event"]["text"],
            "This folder has its own Claude Code settings (.claude/settings.json). Vorn Desktop doesn't apply them: "
            "the session keeps to the permissions set here.");
  EXPECT_TRUE(envelopes[2]["event"]["message"].get<std::string>().starts_with("couldn't start claude: "));
  EXPECT_EQ(envelopes[3]["event"], Json::parse(R"({"type":"session.ended","stopped":false})"));
  for (std::size_t i = 0; i < envelopes.size(); ++i) EXPECT_EQ(envelopes[i]["seq"], i + 1);
  EXPECT_FALSE(stop_session(*registry, id, {})) << "the session is free again";
}

// A program the sandbox cannot start is said in words; bubblewrap's own line is only the detail.
TEST_F(SessionTurns, ASandboxThatCannotStartTheAgentSaysSo) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  TurnStart start = turn("hangs", "go", true);
  start.executable = dir / "no-such-agent";
  const std::string id = started(std::move(start));
  auto envelopes = recorder.wait_for(id, "session.ended");
  ASSERT_EQ(event_types(envelopes), (std::vector<std::string>{"user.message", "error", "session.ended"}));
  const std::string message = envelopes[1]["event"]["message"];
  EXPECT_TRUE(message.starts_with("The sandbox couldn't start claude, so the turn didn't run. What the sandbox said: "
                                  "bwrap: "))
      << message;
  EXPECT_NE(message.find((dir / "no-such-agent").string()), std::string::npos) << message;
}

// An empty folder holds no settings: a killed agent's own sandbox leaves its mount points so.
TEST_F(SessionTurns, OnlyAFolderWithSomethingInItIsTakenForCodexSettings) {
  const struct {
    const char* file;  // made below the project; nullptr: an empty .codex folder
    bool noticed;
  } cases[] = {{nullptr, false}, {".codex/config.toml", true}};
  for (const auto& c : cases) {
    fs::remove_all(dir / "project" / ".codex");
    fs::create_directories(dir / "project" / ".codex");
    if (c.file) testing::write_file(dir / "project" / c.file, "model = \"x\"\n");
    TurnStart start = turn("hangs");
    start.args.agent = Agent::codex;
    start.executable = dir / "no-such-agent";
    const std::string id = started(std::move(start));
    const auto types = event_types(recorder.wait_for(id, "session.ended"));
    EXPECT_EQ(std::count(types.begin(), types.end(), "notice"), c.noticed ? 1 : 0) << (c.file ? c.file : "empty");
  }
}

TEST_F(SessionTurns, RefusalsBeforeAnyChildStarts) {
  const std::string live = started(turn("exits-silently"));
  ended(live);
  struct Case {
    std::function<void(TurnStart&)> change;
    const char* sentence;
  };
  const Case cases[] = {
      {[](TurnStart& s) { s.args.prompt = " \n\t"; }, "say what you'd like done"},
      {[](TurnStart& s) { s.args.allow = {"Read", "Bash(rm"}; }, "not a valid tool rule: Bash(rm"},
      {[](TurnStart& s) {
         s.args.agent = Agent::codex;
         s.args.claude_session = "0b7a1c3e-2d4f-4a6b-8c9d-0e1f2a3b4c5d";
       },
       "a Claude Code session continues with Claude Code"},
      {[](TurnStart& s) { s.args.claude_session = "0b7a1c3e-2d4f-4a6b-8c9d-0e1f2a3b4c5d"; },
       "that Claude Code session isn't in this folder any more"},
      {[&](TurnStart& s) {
         s.args.session_id = live;
         s.folder = dir / "elsewhere";
       },
       "that session belongs to another folder"},
  };
  for (const auto& c : cases) {
    TurnStart start = turn("exits-silently");
    c.change(start);
    auto refused = start_session(registry, recorder.sink(), std::move(start));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.sentence);
  }
  // The same folder written with a trailing "/" is the session's folder.
  TurnStart again = turn("exits-silently");
  again.args.session_id = live;
  again.folder = (dir / "project").string() + "/";
  EXPECT_EQ(started(std::move(again)), live);
  EXPECT_EQ(recorder.wait_for(live, "session.ended", 2).back()["seq"], 6u);
}

TEST_F(SessionTurns, CodexStepsInAGitFolderCarryTheirDiffs) {
  const fs::path project = dir / "project";
  auto git = [&](const std::string& command) {
    ASSERT_EQ(std::system(("git -C '" + project.string() + "' " + command + " >/dev/null 2>&1").c_str()), 0) << command;
  };
  git("init -q");
  testing::write_file(project / "notes.txt", "one\n");
  git("add notes.txt");
  git("-c user.name=t -c user.email=t@t commit -q -m first");

  TurnStart start = turn("codex-edits-a-file");
  start.args.agent = Agent::codex;
  const std::string id = started(std::move(start));
  Json files;
  for (const auto& envelope : recorder.wait_for(id, "session.ended"))
    if (envelope["event"]["type"] == "step.completed") files = envelope["event"]["files"];
  ASSERT_EQ(files.size(), 1u) << files.dump();
  EXPECT_EQ(files[0]["path"], "notes.txt");
  const std::string diff = files[0].value("diff", "");
  EXPECT_NE(diff.find("-one"), std::string::npos) << diff;
  EXPECT_NE(diff.find("+two"), std::string::npos) << diff;
}

// A folder inside a repository, not its top, gets no diffs (git is pointed at the folder's own .git
// only) and the turn says why, once, naming the repository; a folder in none says nothing.
TEST_F(SessionTurns, ACodexStepInAFolderInsideARepositorySaysWhyItHasNoDiffs) {
  struct Case {
    const char* what;
    bool inside;
  } cases[] = {{"inside a repository", true}, {"in none", false}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    const fs::path top = dir / (one.inside ? "repository" : "plain");
    const fs::path folder = top / "site";
    testing::write_file(folder / "notes.txt", "one\n");
    if (one.inside) { ASSERT_EQ(std::system(("git -C '" + top.string() + "' init -q").c_str()), 0); }
    TurnStart start = turn("codex-edits-a-file");
    start.args.agent = Agent::codex;
    start.folder = folder;
    const std::string id = started(std::move(start));
    std::vector<std::string> notices;
    Json files;
    for (const auto& envelope : recorder.wait_for(id, "session.ended")) {
      const Json& event = envelope["event"];
      if (event["type"] == "step.completed") files = event["files"];
      if (event["type"] == "notice") notices.push_back(event["text"]);
    }
    ASSERT_EQ(files.size(), 1u) << files.dump();
    EXPECT_FALSE(files[0].contains("diff"));
    const std::vector<std::string> said =
        one.inside ? std::vector<std::string>{"Changes are shown without their diffs: this folder is inside the git "
                                              "repository at " + top.string() +
                                              ", and diffs come only from a repository that starts at the folder you "
                                              "chose. Add " + top.string() + " as a folder to see them."}
                   : std::vector<std::string>{};
    EXPECT_EQ(notices, said);
  }
}

// A step of many files, on a machine that may be busy: every file gets its diff from the real git,
// nothing is cut short, and the step after it gets its diff too.
TEST_F(SessionTurns, ACodexStepOfManyFilesCarriesEveryDiff) {
  const fs::path project = dir / "project";
  const char* asked = std::getenv("VORN_TEST_FILES");  // a measurement may ask for another count
  const int count = asked ? std::atoi(asked) : 150;
  ::setenv("VORN_TEST_FILES", std::to_string(count).c_str(), 1);
  for (int i = 1; i <= count; ++i) testing::write_file(project / ("file-" + std::to_string(i) + ".txt"), "one\n");
  testing::write_file(project / "last.txt", "one\n");
  const std::string git = "git -C '" + project.string() + "' -c user.name=t -c user.email=t@t ";
  ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -q -m first").c_str()), 0);

  TurnStart start = turn("codex-edits-many-files");
  start.args.agent = Agent::codex;
  const auto began = std::chrono::steady_clock::now();
  const std::string id = started(std::move(start));
  std::vector<Json> steps;
  for (const auto& envelope : recorder.wait_for(id, "session.ended")) {
    const Json& event = envelope["event"];
    if (event["type"] == "step.completed") steps.push_back(event["files"]);
    EXPECT_NE(event["type"], "notice") << event.dump();
  }
  std::printf("%d files: %.1f s\n", count,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  ASSERT_EQ(steps.size(), 2u);
  ASSERT_EQ(steps[0].size(), static_cast<std::size_t>(count));
  int with_diff = 0;
  for (int i = 0; i < count; ++i) {
    const std::string path = "file-" + std::to_string(i + 1) + ".txt";
    EXPECT_EQ(steps[0][i]["path"], path);
    with_diff += steps[0][i].value("diff", "") == "--- a/" + path + "\n+++ b/" + path + "\n@@ -1,1 +1,1 @@\n-one\n+two\n";
  }
  EXPECT_EQ(with_diff, count);
  ASSERT_EQ(steps[1].size(), 1u);
  EXPECT_EQ(steps[1][0].value("diff", ""), "--- a/last.txt\n+++ b/last.txt\n@@ -1,1 +1,1 @@\n-one\n+two\n");
}

// An agent that writes faster than the page takes its events waits on its output, as a program in a
// terminal does: however much it wrote, no more than the turn's room is on its way to the page. What
// it wrote arrives whole and in order once the page takes, and a stop is heard while the room is full.
TEST_F(SessionTurns, AnAgentWaitsWhileItsEventsAreOnTheirWayToThePage) {
  // A read of the runner's brings a few lines beyond the room at most: 8 KiB of lines of 1 KB.
  const std::size_t bound = events_in_flight + 8;
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "taken");
    SlowPage page;
    const fs::path mark = dir / "project" / "helper.pid";
    fs::remove(mark);
    auto id = start_session(registry, page.sink(), turn("writes-many-messages"));
    ASSERT_TRUE(id.has_value()) << id.error();
    pid_t agent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((agent == 0 || page.sent() < events_in_flight || !writing_to_a_full_pipe(agent)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (agent == 0 && fs::exists(mark)) agent = std::atoi(testing::read_file(mark).c_str());
    }
    ASSERT_TRUE(agent != 0 && writing_to_a_full_pipe(agent)) << page.sent() << " events sent, the agent not waiting";
    EXPECT_LE(page.sent(), bound);

    if (stopped) {
      EXPECT_TRUE(stop_session(*registry, *id, {}));
      EXPECT_EQ(page.recorder.wait_for(*id, "session.ended").back()["event"]["stopped"], true);
      continue;
    }
    page.take_all();
    std::vector<std::string> ids;
    for (const auto& envelope : page.recorder.wait_for(*id, "session.ended"))
      if (envelope["event"]["type"] == "message") ids.push_back(envelope["event"]["message_id"]);
    ASSERT_EQ(ids.size(), 2000u);
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], "msg_" + std::to_string(i));
  }
}

}  // namespace
}  // namespace vorn
