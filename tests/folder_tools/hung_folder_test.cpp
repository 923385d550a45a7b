// The folder workspace against chosen folders that stop answering, through the command dispatch
// the window uses, on a runtime with the threads vorn-desktop gives it: one folder on a mount whose
// getattr, readdir and reads never answer, one on a mount whose server is gone, one below that.
// Each operation is asked eight times at once; every answer must come within its bound and say the
// folder does not answer, while the main loop, a timer on the shared io_context and jobs on the
// blocking pool keep running, and a healthy folder keeps answering correctly.
#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "app/dispatcher.hpp"
#include "app/state_setup.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/runtime.hpp"
#include "bridges/files_ops.hpp"
#include "ground/settings.hpp"
#include "platform/folder_waits.hpp"
#include "shell/shell.hpp"
#include "workspace/gitsafe.hpp"
#include "workspace/login_path.hpp"
#include "workspace/session.hpp"
#include "sessions/session_recorder.hpp"
#include "support/fixtures.hpp"
#include "support/hung_mount.hpp"
#include "support/slow_mount.hpp"
#include "support/timed_reply.hpp"
#include "support/stall_watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

#include <sys/mount.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::HungKind;
using testing::HungMount;
using testing::TempDir;

// Before main, while the process has one thread: mounts made here die with the process.
const std::string private_mounts = testing::enter_private_mounts();

// Before main too: a stand-in for Claude Code on the search path, which the login path takes in
// once, as the application does at its start. It answers nothing and ends. The login shell is a
// plain one with a home of its own: the machine's start-up files may leave programs holding a
// command's output.
const TempDir stand_in_agents;
const bool stand_in_on_path = [] {
  fs::create_directories(stand_in_agents / "home");
  if (::setenv("HOME", (stand_in_agents / "home").c_str(), 1) != 0 || ::setenv("SHELL", "/bin/sh", 1) != 0) return false;
  testing::write_file(stand_in_agents / "claude", "#!/bin/sh\nexit 0\n");
  fs::permissions(stand_in_agents / "claude", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  if (::setenv("PATH", (stand_in_agents.path().string() + ":" + (path ? path : "")).c_str(), 1) != 0) return false;
  return login_path().find(stand_in_agents.path().string()) != std::string::npos;
}();

const std::string healthy_id = "0123abcd-0000-4000-8000-000000000001";
const std::string hostile_id = "0123abcd-0000-4000-8000-000000000002";
const std::string dead_id = "0123abcd-0000-4000-8000-000000000003";
const std::string below_dead_id = "0123abcd-0000-4000-8000-000000000004";
const std::string project_id = "0123abcd-0000-4000-8000-000000000005";
const std::string slow_id = "0123abcd-0000-4000-8000-000000000006";

using testing::TimedReply;

// How late a 10 ms timeout of the main loop came, at worst.
struct MainLoopBeat {
  Clock::time_point last = Clock::now();
  Clock::duration worst{};
  std::size_t ticks = 0;
  guint source = g_timeout_add(10, &MainLoopBeat::tick, this);
  ~MainLoopBeat() { g_source_remove(source); }
  static gboolean tick(gpointer self) {
    auto* beat = static_cast<MainLoopBeat*>(self);
    const auto now = Clock::now();
    beat->worst = std::max(beat->worst, now - beat->last - 10ms);
    beat->last = now;
    ++beat->ticks;
    return G_SOURCE_CONTINUE;
  }
};

struct HungFolder : ::testing::Test {
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  RuntimeThreads threads = application_threads();
  Runtime runtime{threads.workers, threads.blocking};
  App app{context, runtime, {}};
  TempDir dir;
  HungMount hostile{dir / "hostile", HungKind::hostile};
  HungMount dead{dir / "dead", HungKind::dead};
  // A project folder on the healthy disk with another disk mounted inside it that hangs.
  HungMount inner{dir / "project" / "inner", HungKind::hostile};
  // A folder on a share whose every call answers after 1 to 3 s.
  testing::SlowMount slow{dir / "slow", "first draft\n", {1s, 2s, 3s}, 1'000'000};

  void SetUp() override {
    ASSERT_EQ(private_mounts, "");
    ASSERT_EQ(hostile.problem(), "");
    ASSERT_EQ(dead.problem(), "");
    ASSERT_EQ(inner.problem(), "");
    ASSERT_EQ(slow.problem(), "");
    testing::write_file(dir / "project" / "README", "read me\n");
    testing::write_file(dir / "healthy" / "notes.txt", "first draft\n");
    testing::write_file(dir / "healthy" / "src" / "main.c", "int main(void) { return 0; }\n");
    AppStateInputs inputs;
    inputs.data_dir = dir / "data";
    inputs.cache_dir = dir / "cache";
    inputs.settings.folders = {{healthy_id, (dir / "healthy").string(), "healthy"},
                               {hostile_id, hostile.path().string(), "hostile"},
                               {dead_id, dead.path().string(), "dead"},
                               {below_dead_id, (dead.path() / "project").string(), "project"},
                               {project_id, (dir / "project").string(), "project"},
                               {slow_id, slow.path().string(), "slow"}};
    app.manage(make_app_state(std::move(inputs)));
    app.attach_shell(nullptr, [](std::string_view, std::string_view, const Json&) {});
  }

  // Sends the call as the window does, from the main loop and a page that named its account, and
  // returns its reply to wait on.
  std::shared_ptr<TimedReply> send(const std::string& name, Json args) {
    auto reply = std::make_shared<TimedReply>();
    shell::Call call{name, std::move(args), "main", shell::Reply(reply), "https://vorn.test u1"};
    EXPECT_TRUE(invoke_handler(app, call)) << name;
    return reply;
  }

  // Turns the main loop until every reply came or `limit` passed.
  void await_all(const std::vector<std::shared_ptr<TimedReply>>& replies, Clock::duration limit) {
    const auto give_up = Clock::now() + limit;
    while (Clock::now() < give_up &&
           !std::ranges::all_of(replies, [](const auto& reply) { return reply->answered(); }))
      g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
  }

  Json answer(const std::string& name, Json args) {
    auto reply = send(name, std::move(args));
    await_all({reply}, 60s);
    return reply->envelope.value_or(Json());
  }
};

TEST_F(HungFolder, EveryFolderCommandAnswersWithinItsBoundAndHoldsUpNoOne) {
  struct Op {
    const char* name;
    Json args;
    // Claude Code's conversations need only the folder's canonical path, which a mount's root
    // gives without asking the mount: only a folder below it hangs them.
    bool at_mount_roots = true;
  };
  const Op ops[] = {
      {"fs_tree", Json{{"path", ""}}},
      {"fs_read", Json{{"path", "slow.txt"}}},
      {"fs_write", Json{{"path", "slow.txt"}, {"text", "replaced"}}},
      {"terminal_run", Json{{"command", "true"}}},
      {"claude_sessions_list", Json::object(), false},
      {"claude_session_load", Json{{"id", "4f1c2d3e-5a6b-4c7d-8e9f-0a1b2c3d4e5f"}}, false},
  };
  testing::StallWatch watch(runtime);
  MainLoopBeat beat;
  std::vector<std::shared_ptr<TimedReply>> hung;
  std::vector<std::string> asked;
  const auto sent = Clock::now();
  const std::pair<std::string, const char*> folders[] = {
      {hostile_id, "the hostile mount"}, {dead_id, "the dead mount"}, {below_dead_id, "a folder below the dead mount"}};
  for (const auto& [folder, where] : folders)
    for (const Op& op : ops)
      for (int i = 0; i < 8 && (op.at_mount_roots || folder == below_dead_id); ++i) {
        Json args = op.args;
        args["folderId"] = folder;
        hung.push_back(send(op.name, std::move(args)));
        asked.push_back(std::string(op.name) + " in " + where);
      }

  // Meanwhile a healthy folder answers, and correctly.
  auto tree = answer("fs_tree", Json{{"folderId", healthy_id}, {"path", ""}});
  ASSERT_EQ(tree["ok"], true) << tree;
  ASSERT_EQ(tree["value"].size(), 2u);
  EXPECT_EQ(tree["value"][0]["name"], "src");
  EXPECT_EQ(tree["value"][1]["name"], "notes.txt");
  auto read = answer("fs_read", Json{{"folderId", healthy_id}, {"path", "notes.txt"}});
  ASSERT_EQ(read["ok"], true) << read;
  EXPECT_EQ(read["value"]["text"], "first draft\n");
  auto written = answer("fs_write", Json{{"folderId", healthy_id},
                                         {"path", "notes.txt"},
                                         {"text", "second draft\n"},
                                         {"base", read["value"]["hash"]}});
  ASSERT_EQ(written["ok"], true) << written;
  EXPECT_EQ(written["value"]["text"], "second draft\n");
  EXPECT_EQ(testing::read_file(dir / "healthy" / "notes.txt"), "second draft\n");
  auto terminal = answer("terminal_run", Json{{"folderId", healthy_id}, {"command", "true"}});
  ASSERT_EQ(terminal["ok"], true) << terminal;
  EXPECT_TRUE(terminal["value"].is_string());
  EXPECT_EQ(answer("claude_sessions_list", Json{{"folderId", healthy_id}}), (Json{{"ok", true}, {"value", Json::array()}}));

  // The mounts never answer: any answer at all is the bound at work.
  await_all(hung, 60s);
  for (std::size_t i = 0; i < hung.size(); ++i) {
    SCOPED_TRACE(asked[i]);
    ASSERT_TRUE(hung[i]->answered());
    EXPECT_EQ(*hung[i]->envelope, (Json{{"ok", false}, {"error", "the folder does not answer"}}));
    EXPECT_LT(hung[i]->at - sent, 30s);
  }
  watch.stop();
  testing::expect_no_stall(watch.io(), "a timer on the shared io_context");
  testing::expect_no_stall(watch.pool(), "jobs on the blocking pool");
  EXPECT_GT(beat.ticks, 0u);
  EXPECT_LT(beat.worst, 900ms) << "the main loop stalled for "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(beat.worst).count() << " ms";
}

// Starting a turn in a folder on a hung mount, eight at once in each: every start answers within
// its bound while the blocking pool keeps running, and a turn in a healthy folder still starts.
TEST_F(HungFolder, TurnStartsAnswerWithinTheirBoundAndHoldNoPoolThread) {
  ASSERT_TRUE(stand_in_on_path);
  const auto start_in = [](const std::string& folder) {
    return Json{{"args", Json{{"folder_id", folder}, {"agent", "claude"}, {"prompt", "Look around."}, {"mode", "build"}}}};
  };
  testing::StallWatch watch(runtime);
  std::vector<std::shared_ptr<TimedReply>> hung;
  const auto sent = Clock::now();
  for (const auto& folder : {hostile_id, dead_id})
    for (int i = 0; i < 8; ++i) hung.push_back(send("session_start", start_in(folder)));

  auto healthy = answer("session_start", start_in(healthy_id));
  ASSERT_EQ(healthy["ok"], true) << healthy;
  EXPECT_TRUE(healthy["value"].is_string());

  await_all(hung, 90s);
  for (const auto& reply : hung) {
    ASSERT_TRUE(reply->answered());
    EXPECT_EQ(*reply->envelope, (Json{{"ok", false}, {"error", "the folder does not answer"}}));
    EXPECT_LT(reply->at - sent, 60s);
  }
  watch.stop();
  testing::expect_no_stall(watch.io(), "a timer on the shared io_context");
  testing::expect_no_stall(watch.pool(), "jobs on the blocking pool");
}

// Commands that close their output and then wait on a hung mount, more of them than the blocking
// pool has threads: their ends are awaited without a thread, and a stop still ends each.
TEST_F(HungFolder, CommandsLeftWaitingOnAHungMountHoldNoPoolThread) {
  std::mutex lock;
  std::vector<Json> exits;
  app.attach_shell(nullptr, [&](std::string_view, std::string_view event, const Json& payload) {
    std::lock_guard hold(lock);
    if (event == "terminal-event" && payload["type"] == "exit") exits.push_back(payload);
  });
  const std::string command = "exec >/dev/null 2>&1; cat '" + (dead.path() / "file.txt").string() + "'";
  testing::StallWatch watch(runtime);
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    auto started = answer("terminal_run", Json{{"folderId", healthy_id}, {"command", command}});
    ASSERT_EQ(started["ok"], true) << started;
    ids.push_back(started["value"]);
  }
  // Long enough for every command to be waiting on the mount and for jobs on the pool to notice.
  std::this_thread::sleep_for(2s);
  watch.stop();
  EXPECT_EQ(watch.unran(), 0u);
  testing::expect_no_stall(watch.pool(), "jobs on the blocking pool");
  {
    std::lock_guard hold(lock);
    EXPECT_TRUE(exits.empty());
  }

  for (const auto& id : ids) EXPECT_EQ(answer("terminal_stop", Json{{"termId", id}}), (Json{{"ok", true}, {"value", true}}));
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard hold(lock);
    return exits.size() == ids.size();
  }, 60s));
  std::lock_guard hold(lock);
  for (const auto& exit : exits) EXPECT_EQ(exit["stopped"], true) << exit;
}

void git(const fs::path& repo, const std::string& args) {
  const std::string command = "git -C '" + repo.string() +
                              "' -c user.name=t -c user.email=t@example.invalid -c init.defaultBranch=main " + args +
                              " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Children of this process named git, killed or not yet reaped.
std::size_t git_children() {
  std::size_t found = 0;
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = testing::read_file(entry.path() / "stat");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || stat.find("(git)") == std::string::npos) continue;
    // After the name: the state, then the parent's id.
    const auto fields = stat.substr(name_end + 2);
    if (fields.substr(2, parent.size() + 1) == parent + " ") ++found;
  }
  return found;
}

// A codex step's diffs come from git in the person's folder. Against a folder on a hung mount, and
// a repository whose .git lies on one (git itself hangs), eight at once: each answers within its
// bound without a diff, no git is left running, and a healthy repository on another disk still
// gets its diff. (The hung gits count against the disk of the folder they were asked for: four of
// them fill its count, so the healthy repository lies on a disk of its own.)
TEST_F(HungFolder, StepDiffsAnswerWithinTheirBoundAndLeaveNoGitRunning) {
  testing::write_file(dir / "repo" / "a.txt", "before\n");
  git(dir / "repo", "init -q");
  git(dir / "repo", "add -A");
  git(dir / "repo", "commit -q -m first");
  testing::write_file(dir / "repo" / "a.txt", "after\n");
  fs::create_directories(dir / "stuck");
  ASSERT_EQ(::mount("tmpfs", (dir / "stuck").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0) << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } stuck_disk{dir / "stuck"};
  testing::write_file(dir / "stuck" / "b.txt", "text\n");
  HungMount stuck_git(dir / "stuck" / ".git", HungKind::dead);
  ASSERT_EQ(stuck_git.problem(), "");

  struct Row {
    const char* what;
    fs::path folder;
    const char* file;
  };
  const Row rows[] = {
      {"a folder whose attributes never come", hostile.path(), "slow.txt"},
      {"a folder whose server is gone", dead.path(), "x.txt"},
      {"a repository whose .git never answers", dir / "stuck", "b.txt"},
  };
  constexpr DiffBounds bounds{.stall = 3s, .cap = 10min};
  testing::StallWatch watch(runtime);
  std::vector<std::future<StepDiffs>> hung;
  const auto sent = Clock::now();
  for (const Row& row : rows)
    for (int i = 0; i < 8; ++i)
      hung.push_back(std::async(std::launch::async, [&row, bounds] {
        return diffs_within(row.folder, {{row.file, FileChangeKind::update, std::nullopt}}, bounds);
      }));

  auto healthy = diffs_within(dir / "repo", {{"a.txt", FileChangeKind::update, std::nullopt}}, {.stall = 60s, .cap = 60s});
  EXPECT_EQ(healthy.cut, DiffsCut::none);
  EXPECT_EQ(healthy.files[0].diff, "--- a/a.txt\n+++ b/a.txt\n@@ -1,1 +1,1 @@\n-before\n+after\n");

  for (std::size_t i = 0; i < hung.size(); ++i) {
    SCOPED_TRACE(rows[i / 8].what);
    ASSERT_EQ(hung[i].wait_until(sent + 30s), std::future_status::ready);
    auto answer = hung[i].get();
    EXPECT_EQ(answer.files[0].diff, std::nullopt);
    // A git cut off may end just before its waiter gives up: then it gave no diff.
    if (answer.cut == DiffsCut::none) {
      EXPECT_EQ(std::string(rows[i / 8].what), "a repository whose .git never answers");
    } else {
      EXPECT_EQ(answer.cut, DiffsCut::stalled);
    }
  }
  EXPECT_TRUE(testing::eventually([] { return git_children() == 0; }, 20s)) << git_children() << " git still running";
  watch.stop();
  testing::expect_no_stall(watch.io(), "a timer on the shared io_context");
  testing::expect_no_stall(watch.pool(), "jobs on the blocking pool");
}

// A step whose files stop answering part way: the diffs made before are kept, and the cut says
// whether the folder stopped answering or the work ran out of time; a Codex turn says so in its
// notice and asks a folder that stopped answering no more.
TEST_F(HungFolder, StepDiffsCutShortKeepThoseMadeAndSayWhy) {
  const fs::path repo = dir / "parted";
  std::vector<FileChange> changes;
  for (int i = 1; i <= 20; ++i) {
    const std::string name = "file-" + std::to_string(i) + ".txt";
    testing::write_file(repo / name, "one\n");
    changes.push_back({name, FileChangeKind::update, std::nullopt});
  }
  testing::write_file(repo / "last.txt", "one\n");
  git(repo, "init -q");
  git(repo, "add -A");
  git(repo, "commit -q -m first");
  for (const auto& item : changes) testing::write_file(repo / item.path, "two\n");
  HungMount stuck(repo / "stuck", HungKind::dead);
  ASSERT_EQ(stuck.problem(), "");
  changes.push_back({"stuck/x.txt", FileChangeKind::update, std::nullopt});
  changes.push_back({"last.txt", FileChangeKind::update, std::nullopt});  // never reached
  const auto diff_of = [](const std::string& path) {
    return "--- a/" + path + "\n+++ b/" + path + "\n@@ -1,1 +1,1 @@\n-one\n+two\n";
  };

  struct Case {
    DiffBounds bounds;
    DiffsCut cut;
  } cases[] = {{{.stall = 5s, .cap = 10min}, DiffsCut::stalled}, {{.stall = 10min, .cap = 20s}, DiffsCut::out_of_time}};
  for (const Case& one : cases) {
    const auto made = diffs_within(repo, changes, one.bounds);
    EXPECT_EQ(made.cut, one.cut);
    EXPECT_EQ(made.looked_at, 20u);
    ASSERT_EQ(made.files.size(), changes.size());
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(made.files[i].diff, diff_of(changes[i].path));
    EXPECT_EQ(made.files[20].diff, std::nullopt);
    EXPECT_EQ(made.files[21].diff, std::nullopt);
  }

  ::setenv("VORN_TEST_FILES", "20", 1);
  ::setenv("VORN_TEST_ALSO", "stuck/x.txt", 1);
  auto registry = std::make_shared<SessionRegistry>();
  registry->home = dir / "home";
  testing::SessionRecorder recorder;
  TurnStart start;
  start.args.folder_id = healthy_id;
  start.args.prompt = "go";
  start.args.agent = Agent::codex;
  start.cache_dir = dir / "turn-cache";
  start.folder = repo;
  start.executable = testing::fixture("agents/codex-edits-many-files");
  start.search_path = "/usr/bin:/bin";
  auto id = start_session(registry, recorder.sink(), std::move(start));
  ::unsetenv("VORN_TEST_ALSO");
  ASSERT_TRUE(id) << id.error();
  std::vector<Json> steps;
  std::vector<std::string> notices;
  for (const auto& envelope : recorder.wait_for(*id, "session.ended")) {
    const Json& event = envelope["event"];
    if (event["type"] == "step.completed") steps.push_back(event["files"]);
    if (event["type"] == "notice") notices.push_back(event["text"]);
  }
  EXPECT_EQ(notices, std::vector<std::string>{"Some changes are shown without their diffs: the folder does not answer"});
  ASSERT_EQ(steps.size(), 2u);
  ASSERT_EQ(steps[0].size(), 21u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(steps[0][i].value("diff", ""), diff_of(changes[i].path));
  EXPECT_FALSE(steps[0][20].contains("diff"));
  EXPECT_FALSE(steps[1][0].contains("diff"));
}

// The healthy slow world: a folder on a share whose every call answers after 1 to 3 s is listed,
// read and saved, each taking far longer than a fixed bound of a few seconds would allow. A file
// whose disk stops in its middle opens as far as it came, read-only, and a turn starts there.
TEST_F(HungFolder, ASlowFolderIsListedReadSavedAndWorkedIn) {
  ASSERT_TRUE(stand_in_on_path);
  auto tree = send("fs_tree", Json{{"folderId", slow_id}, {"path", ""}});
  auto read = send("fs_read", Json{{"folderId", slow_id}, {"path", "notes.txt"}});
  auto halted = send("fs_read", Json{{"folderId", slow_id}, {"path", "halts.txt"}});
  auto turn = send("session_start", Json{{"args", Json{{"folder_id", slow_id}, {"agent", "claude"},
                                                       {"prompt", "Look around."}, {"mode", "build"}}}});
  await_all({tree, read, halted, turn}, 300s);
  ASSERT_TRUE(tree->answered() && read->answered() && halted->answered() && turn->answered());
  ASSERT_EQ((*turn->envelope)["ok"], true) << *turn->envelope;
  EXPECT_TRUE((*turn->envelope)["value"].is_string());
  ASSERT_EQ((*tree->envelope)["ok"], true) << *tree->envelope;
  std::vector<std::string> names;
  for (const auto& entry : (*tree->envelope)["value"]) names.push_back(entry["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "big.bin", "halts.txt", "notes.txt"}));
  ASSERT_EQ((*read->envelope)["ok"], true) << *read->envelope;
  EXPECT_EQ((*read->envelope)["value"]["text"], "first draft\n");
  std::string came(testing::SlowMount::halts_at, '\0');
  for (std::uint64_t i = 0; i < came.size(); ++i) came[i] = testing::halts_byte(i);
  ASSERT_EQ((*halted->envelope)["ok"], true) << *halted->envelope;
  EXPECT_EQ((*halted->envelope)["value"], (Json{{"path", "halts.txt"}, {"size", testing::SlowMount::halts_size},
                                                {"binary", false}, {"truncated", true}, {"text", came}, {"hash", nullptr}}));

  // A save takes a few dozen calls of 1 to 3 s each on this disk, within the command's two minutes.
  auto saving = send("fs_write", Json{{"folderId", slow_id},
                                      {"path", "notes.txt"},
                                      {"text", "second draft\n"},
                                      {"base", (*read->envelope)["value"]["hash"]}});
  await_all({saving}, 300s);
  ASSERT_TRUE(saving->answered());
  const Json saved = *saving->envelope;
  ASSERT_EQ(saved["ok"], true) << saved;
  EXPECT_EQ(saved["value"]["text"], "second draft\n");
}

// A save onto a share whose writes take 15 s each: the write's disk gives no sign of life for longer
// than a dead one would, yet once the write began the answer waits for it and says what became of it
// (it landed), rather than "does not answer" with the file changed behind it.
TEST_F(HungFolder, ASlowWriteAnswersWhatBecameOfIt) {
  const std::string slow_writes_id = "0123abcd-0000-4000-8000-000000000007";
  testing::SlowMount share(dir / "slow-writes", "first draft\n", {0ms}, 1'000'000, testing::SlowWrites{.delay = 15s});
  ASSERT_EQ(share.problem(), "");
  ASSERT_TRUE(save_settings(*app.state(), [&](Settings& s) { s.folders.push_back({slow_writes_id, share.path().string(), "share"}); }));

  auto read = answer("fs_read", Json{{"folderId", slow_writes_id}, {"path", "notes.txt"}});
  ASSERT_EQ(read["ok"], true) << read;
  auto saving = send("fs_write", Json{{"folderId", slow_writes_id},
                                      {"path", "notes.txt"},
                                      {"text", "second draft\n"},
                                      {"base", read["value"]["hash"]}});
  await_all({saving}, 150s);
  ASSERT_TRUE(saving->answered());
  ASSERT_EQ((*saving->envelope)["ok"], true) << *saving->envelope;
  EXPECT_EQ((*saving->envelope)["value"]["text"], "second draft\n");
  EXPECT_EQ(testing::read_file(share.path() / "notes.txt"), "second draft\n");
}

// A disk mounted inside a chosen project hangs: reads below it and listings of the project (whose
// entry for it is the mount point) count against that disk, not against the healthy disk around
// it, so the project's listing still comes and a healthy folder still reads, saves and starts a
// turn however often the hung disk was asked.
TEST_F(HungFolder, AHungMountInsideAProjectHoldsUpNoOtherFolder) {
  ASSERT_TRUE(stand_in_on_path);
  std::vector<std::shared_ptr<TimedReply>> below;
  for (int i = 0; i < 8; ++i) below.push_back(send("fs_read", Json{{"folderId", project_id}, {"path", "inner/slow.txt"}}));
  for (int i = 0; i < 5; ++i) {
    auto listing = answer("fs_tree", Json{{"folderId", project_id}, {"path", ""}});
    ASSERT_EQ(listing["ok"], true) << listing;
    ASSERT_EQ(listing["value"].size(), 2u) << listing;
    EXPECT_EQ(listing["value"][0], (Json{{"name", "inner"}, {"path", "inner"}, {"dir", true}, {"size", 0}}));
  }
  await_all(below, 120s);
  for (const auto& reply : below) {
    ASSERT_TRUE(reply->answered());
    EXPECT_EQ(*reply->envelope, (Json{{"ok", false}, {"error", "the folder does not answer"}}));
  }

  for (int i = 0; i < 10; ++i) {
    auto read = answer("fs_read", Json{{"folderId", healthy_id}, {"path", "notes.txt"}});
    ASSERT_EQ(read["ok"], true) << read;
  }
  auto read = answer("fs_read", Json{{"folderId", healthy_id}, {"path", "notes.txt"}});
  auto written = answer("fs_write", Json{{"folderId", healthy_id},
                                         {"path", "notes.txt"},
                                         {"text", "saved beside a hung disk\n"},
                                         {"base", read["value"]["hash"]}});
  ASSERT_EQ(written["ok"], true) << written;
  auto turn = answer("session_start", Json{{"args", Json{{"folder_id", healthy_id}, {"agent", "claude"},
                                                          {"prompt", "Look around."}, {"mode", "build"}}}});
  ASSERT_EQ(turn["ok"], true) << turn;
  EXPECT_LE(folder_places().left_behind(folder_place(inner.path())), 4u);
}


// A link inside the project to the disk mounted in it that hangs: the reads through the link wait
// on that disk and count there, so once they filled its count every folder on the project's own
// disk still reads, lists and saves.
TEST_F(HungFolder, ALinkToAHungMountCountsOnThatMount) {
  ASSERT_TRUE(stand_in_on_path);
  fs::create_directory_symlink("inner", dir / "project" / "data");
  std::vector<std::shared_ptr<TimedReply>> through;
  for (int i = 0; i < 4; ++i) through.push_back(send("fs_read", Json{{"folderId", project_id}, {"path", "data/slow.txt"}}));
  await_all(through, 120s);
  for (const auto& reply : through) {
    ASSERT_TRUE(reply->answered());
    EXPECT_EQ(*reply->envelope, (Json{{"ok", false}, {"error", "the folder does not answer"}}));
  }
  EXPECT_EQ(folder_places().left_behind(folder_place(dir / "project")), 0u);

  auto read = answer("fs_read", Json{{"folderId", healthy_id}, {"path", "notes.txt"}});
  ASSERT_EQ(read["ok"], true) << read;
  auto readme = answer("fs_read", Json{{"folderId", project_id}, {"path", "README"}});
  EXPECT_EQ(readme["value"]["text"], "read me\n") << readme;
  auto listing = answer("fs_tree", Json{{"folderId", project_id}, {"path", ""}});
  EXPECT_EQ(listing["ok"], true) << listing;
  auto written = answer("fs_write", Json{{"folderId", healthy_id},
                                         {"path", "notes.txt"},
                                         {"text", "saved beside a hung link\n"},
                                         {"base", read["value"]["hash"]}});
  EXPECT_EQ(written["ok"], true) << written;
}

struct Answer : FilesReplySink {
  Json answer;
  boost::asio::awaitable<bool> send_answer(const Json& given) override {
    answer = given;
    co_return true;
  }
  boost::asio::awaitable<bool> send_data(std::string_view) override { co_return true; }
};

// The Files screen's status polls look at the suggested folders of the home folder: with
// ~/Documents a mount point whose server is gone and ~/Desktop a link to another, ten polls leave
// the chosen folders beside them ok and readable, and only the one that answers is suggested.
TEST_F(HungFolder, SuggestedFoldersThatHangCountAgainstTheirOwnMount) {
  const fs::path home = fs::canonical(stand_in_agents / "home");
  HungMount documents(home / "Documents", HungKind::dead);
  HungMount elsewhere(dir / "elsewhere", HungKind::dead);
  ASSERT_EQ(documents.problem(), "");
  ASSERT_EQ(elsewhere.problem(), "");
  fs::create_symlink(elsewhere.path(), home / "Desktop");
  fs::create_directories(home / "Downloads");
  testing::write_file(home / "Projects" / "plan.txt", "the plan\n");
  testing::write_file(home / "Letters" / "draft.txt", "dear all\n");
  const std::vector<Folder> chosen = {{"f-projects", (home / "Projects").string(), "Projects"},
                                      {"f-letters", (home / "Letters").string(), "Letters"}};
  ASSERT_TRUE(save_settings(*app.state(), [&](Settings& s) { s.mac_files_folders = chosen; }));

  for (int poll = 0; poll < 10; ++poll) {
    auto status = answer("mac_files_status", Json::object());
    ASSERT_EQ(status["ok"], true) << status;
    EXPECT_EQ(status["value"]["suggested"], Json::array({"Downloads"})) << "poll " << poll;
    ASSERT_EQ(status["value"]["folders"].size(), 2u);
    for (const auto& row : status["value"]["folders"]) EXPECT_EQ(row["state"], "ok") << "poll " << poll << ": " << row;
  }
  auto files = app.state()->files;
  publish_files_config(*files, FilesConfig{std::string("a1"), chosen, home, {}});
  const Json request{{"folder", "f-letters"}, {"path", "draft.txt"}};
  auto read = boost::asio::co_spawn(
      runtime.executor(),
      [files, request]() -> boost::asio::awaitable<Json> {
        Answer sink;
        co_await handle_files_request(FilesOp::read, request, "a1", files, sink);
        co_return sink.answer;
      },
      boost::asio::use_future);
  ASSERT_EQ(read.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(read.get().value("text", Json()), "dear all\n");
  fs::remove(home / "Desktop");
}

}  // namespace
}  // namespace vorn
