// What a start does with the run records a killed instance left: it ends what this application
// started and nothing else. Any process of the person's may write a record, so records naming init,
// the start itself and a bystander that leads a session of its own are written here by hand; each
// must be dropped with a log line and nothing signalled. The cases run in a process namespace of
// their own below an init that leads session and group 1, as a desktop's does, so that a fault
// (a signal to every process, a sweep below init) reaches nothing outside the test.
#include "app/leftovers.hpp"
#include "platform/child_process.hpp"
#include "platform/process_table.hpp"
#include "support/fixtures.hpp"
#include "workspace/turn_processes.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr const char* inside_variable = "VORN_RUN_RECORDS_INSIDE";

bool inside() { return std::getenv(inside_variable) != nullptr; }

std::optional<ProcessStat> live(pid_t pid) {
  auto stat = process_stat(pid);
  if (!stat || stat->state == 'Z') return std::nullopt;
  return stat;
}

std::string started(pid_t pid) { return std::to_string(process_stat(pid).value().start_time); }

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A program that notes every signal it can catch in `log`, in a session of its own.
Child noting_bystander(const fs::path& log) {
  const std::string script = "for s in TERM HUP INT USR1 USR2 CONT; do trap \"echo $s >> '" + log.string() +
                             "'\" $s; done; echo ready > '" + log.string() + ".ready'; while :; do sleep 0.1; done";
  auto child = spawn_child({.program = "/bin/sh", .args = {"-c", script}, .pipe_stdout = false, .pipe_stderr = false});
  EXPECT_TRUE(child) << child.error();
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(log.string() + ".ready"); }));
  return std::move(*child);
}

class RunRecordsInside : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inside()) GTEST_SKIP() << "runs from RunRecords.InAProcessNamespaceOfTheirOwn";
    ASSERT_EQ(process_stat(1).value().session, 1) << "init leads session 1 here";
    // This process leads its own session and group too, so a record naming it looks like a keeper's or a shell's.
    (void)::setsid();
    ASSERT_EQ(process_stat(::getpid()).value().session, ::getpid());
    root = fs::path(::testing::TempDir()) / ("run-records-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    cache = root / "cache";
  }
  void TearDown() override {
    std::error_code ignored;  // what the clearing moved aside may be going meanwhile
    fs::remove_all(root, ignored);
  }

  // The start's clearing, with what it logged.
  std::string clear() {
    ::testing::internal::CaptureStderr();
    clear_leftovers(cache);
    return ::testing::internal::GetCapturedStderr();
  }

  fs::path root, cache;
};

TEST_F(RunRecordsInside, ForgedRecordsAreDroppedWithALogLineAndSignalNothing) {
  Child bystander = noting_bystander(root / "bystander.signals");
  const pid_t self = ::getpid();
  const std::string by = std::to_string(bystander.pid());
  const std::string mark = new_turn_mark();
  // Each names a live process with its real start time, as anyone can read them.
  const std::map<std::string, std::map<std::string, std::string>> forged = {
      {"init-command", {{"command", "1 " + started(1) + " proof"}}},
      {"init-keeper", {{"keeper", "1 " + started(1)}, {"turn-mark", mark}}},
      {"own-command", {{"command", std::to_string(self) + " " + started(self) + " proof"}}},
      {"own-keeper", {{"keeper", std::to_string(self) + " " + started(self)}, {"turn-mark", mark}}},
      {"bystander-command", {{"command", by + " " + started(bystander.pid()) + " proof"}}},
      {"bystander-keeper", {{"keeper", by + " " + started(bystander.pid())}, {"turn-mark", mark}}},
      {"bystander-sealed", {{"command", by + " " + started(bystander.pid()) + " proof"}, {"command-seal", std::string(64, '0')}}},
  };
  for (const auto& [name, notes] : forged)
    for (const auto& [note, text] : notes) write(turn_records(cache) / name / note, text);

  const std::string log = clear();

  for (const auto& [name, notes] : forged) {
    EXPECT_NE(log.find("dropped the run record " + (turn_records(cache) / name).string() + ":"), std::string::npos)
        << name << " in:\n" << log;
  }
  EXPECT_FALSE(fs::exists(turn_records(cache)));
  const auto now = live(bystander.pid());
  ASSERT_TRUE(now) << "the bystander was killed";
  EXPECT_NE(now->state, 'T') << "the bystander was stopped";
  EXPECT_EQ(testing::read_file(root / "bystander.signals"), "") << "the bystander was signalled";
}

TEST_F(RunRecordsInside, ARecordedCommandIsStoppedAsQuittingWouldAndAKeeperEndedWithItsTurn) {
  // A command that cleans up on SIGTERM, started and recorded as the terminal starts it.
  ChildCommand command{.program = "/bin/sh",
                       .args = {"-c", "trap 'echo cleaned > cleaned; exit 0' TERM; echo ready > ready; "
                                      "while :; do sleep 0.1; done"},
                       .cwd = root,
                       .pipe_stdout = false,
                       .pipe_stderr = false};
  const std::string proof = carry_run_proof(command);
  auto shell = spawn_child(command);
  ASSERT_TRUE(shell) << shell.error();
  ASSERT_FALSE(new_command_record(cache, shell->pid(), proof).empty());
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(root / "ready"); }));

  // A turn under its keeper, recorded as a turn start records it.
  const std::string mark = new_turn_mark();
  ChildCommand turn{.program = "/bin/sleep", .args = {"1000"}, .pipe_stdout = false, .pipe_stderr = false};
  turn.env.emplace_back(turn_mark_variable, mark);
  ASSERT_TRUE(run_under_turn_keeper(turn, mark)) << "the turn keeper was not built";
  const fs::path turn_record = new_turn_record(cache, mark);
  auto keeper = spawn_child(turn);
  ASSERT_TRUE(keeper) << keeper.error();
  record_turn_keeper(turn_record, keeper->pid());
  ASSERT_TRUE(testing::eventually([&] {
    const auto table = process_table();
    return std::ranges::count_if(table, [&](const ProcessStat& p) { return p.session == keeper->pid(); }) >= 3;
  })) << "the keepers and the turn's program";

  const std::string log = clear();

  EXPECT_EQ(log, "");
  EXPECT_EQ(shell->wait(), 0) << "the command ended by its own trap";
  EXPECT_EQ(testing::read_file(root / "cleaned"), "cleaned\n");
  EXPECT_TRUE(testing::eventually([&] {
    const auto table = process_table();
    return std::ranges::none_of(table, [&](const ProcessStat& p) { return p.session == keeper->pid() && p.state != 'Z'; });
  })) << "the turn's keepers and program ended";
  EXPECT_FALSE(fs::exists(turn_records(cache)));
}

// The programs a person runs from the terminal, each started and recorded as the terminal starts its
// shell, then left by an instance killed with -9: the next start ends every one, whether it wrote its
// title over its environment or not, and nothing of the person's.
TEST_F(RunRecordsInside, EveryKindOfProgramARecordNamesIsEndedByTheNextStart) {
  Child bystander = noting_bystander(root / "bystander.signals");
  const fs::path nginx = root / "nginx";
  fs::create_directories(nginx / "logs");
  write(nginx / "nginx.conf", "pid " + (nginx / "nginx.pid").string() +
                                  "; error_log stderr; events {} http { access_log off; server { listen unix:" +
                                  (nginx / "nginx.sock").string() + "; } }\n");
  struct Program {
    const char* name;
    std::string command;
    std::string shows_as;  // the start of its command line once it runs as itself
  };
  const std::vector<Program> programs = {
      {"a plain command", "exec sleep 1000", "sleep"},
      {"one that writes its title over its environment", "exec perl -e '$0 = \"title\"; sleep 1000'", "title"},
      {"nginx in the foreground", "exec nginx -p " + nginx.string() + " -c nginx.conf -g 'daemon off;'", "nginx: master"},
      {"a Node server that sets its title",
       "exec node -e 'process.title = \"server\"; require(\"http\").createServer().listen(0, \"127.0.0.1\")'", "server"},
  };
  std::vector<Child> shells;
  for (const auto& program : programs) {
    ChildCommand command{.program = "/bin/sh", .args = {"-c", program.command}, .cwd = root, .pipe_stdout = false,
                         .pipe_stderr = false};
    const std::string proof = carry_run_proof(command);
    auto shell = spawn_child(command);
    ASSERT_TRUE(shell) << program.name << ": " << shell.error();
    ASSERT_FALSE(new_command_record(cache, shell->pid(), proof).empty()) << program.name;
    const fs::path cmdline = "/proc/" + std::to_string(shell->pid()) + "/cmdline";
    ASSERT_TRUE(testing::eventually([&] { return testing::read_file(cmdline).starts_with(program.shows_as); }))
        << program.name << " shows as " << testing::read_file(cmdline);
    shells.push_back(std::move(*shell));
  }

  const std::string log = clear();

  EXPECT_EQ(log, "");
  for (std::size_t index = 0; index < programs.size(); ++index) {
    const pid_t group = shells[index].pid();
    EXPECT_TRUE(testing::eventually([&] {
      const auto table = process_table();
      return std::ranges::none_of(table, [&](const ProcessStat& p) { return p.group == group && p.state != 'Z'; });
    })) << programs[index].name << " runs on";
    ::kill(-group, SIGKILL);  // what a failure left, so that the wait ends
    shells[index].wait();
  }
  EXPECT_FALSE(fs::exists(turn_records(cache)));
  ASSERT_TRUE(live(bystander.pid())) << "the bystander was killed";
  EXPECT_EQ(testing::read_file(root / "bystander.signals"), "") << "the bystander was signalled";
}

TEST(RunRecords, InAProcessNamespaceOfTheirOwn) {
  if (inside()) GTEST_SKIP() << "this is the namespace";
  if (::geteuid() != 0) GTEST_SKIP() << "a process namespace needs root here";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // setsid makes the namespace's init lead session and group 1; the shell stays init (it runs the
  // test as a child, not in its place), and answers the test's status.
  ChildCommand command{.program = "/usr/bin/unshare",
                       .args = {"--pid", "--fork", "--mount-proc", "setsid", "/bin/sh", "-c",
                                "\"$0\" --gtest_filter='RunRecordsInside.*'; exit $?", self},
                       .env = {{inside_variable, "1"}},
                       .stderr_to_stdout = true};
  auto run = run_captured(command, std::chrono::minutes(10));
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timed_out) << run->out;
  EXPECT_TRUE(WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0) << run->out;
  for (const char* ran : {"ForgedRecordsAreDroppedWithALogLineAndSignalNothing",
                          "ARecordedCommandIsStoppedAsQuittingWouldAndAKeeperEndedWithItsTurn",
                          "EveryKindOfProgramARecordNamesIsEndedByTheNextStart"}) {
    EXPECT_NE(run->out.find(std::string("[       OK ] RunRecordsInside.") + ran), std::string::npos) << run->out;
  }
}

}  // namespace
}  // namespace vorn
