// Agent turns and terminal commands started and stopped at random moments, on a fake agent that
// scatters processes (a child deaf to SIGTERM, a grandchild orphaned by a double fork, a helper in
// a session of its own) and often ignores SIGTERM itself. Afterwards none of their processes may
// be alive and nothing may be left registered. VORN_STORM_RUNS sets how many runs are made
// (scripts/stop-storm makes a thousand); VORN_STORM_SEED repeats a storm.
#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "app/exit_stops.hpp"
#include "app/leftovers.hpp"
#include "app/run.hpp"
#include "app/state_setup.hpp"
#include "ground/app.hpp"
#include "ground/runtime.hpp"
#include "platform/child_process.hpp"
#include "platform/process_table.hpp"
#include "sessions/session_recorder.hpp"
#include "support/fixtures.hpp"
#include "workspace/session.hpp"
#include "workspace/terminal.hpp"
#include "workspace/turn_processes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* storm_variable = "VORN_STORM";
// Set for the instance a test starts and kills or quits: the test folder it marks its processes
// with, and keeps its data and cache in.
constexpr const char* victim_variable = "VORN_STORM_VICTIM";
// Set for a victim that is to be killed rather than quit.
constexpr const char* killed_variable = "VORN_STORM_KILLED";
// Carried by what the terminal commands of a storm start.
constexpr const char* persons_variable = "VORN_STORM_PERSONS";

// Live (not zombie) processes other than this one whose environment holds `entry`.
std::vector<pid_t> marked_alive(const std::string& entry) {
  std::vector<pid_t> found;
  for (const auto& item : fs::directory_iterator("/proc")) {
    const std::string name = item.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    const std::string text = vorn::read_proc_file(item.path() / "environ");
    const std::string nul(1, '\0');
    if ((nul + text + nul).find(nul + entry + nul) == std::string::npos) continue;
    const std::string stat = testing::read_file(item.path() / "stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z') continue;
    found.push_back(pid);
  }
  return found;
}

// Of `pids`, those a terminal command moved out of its process group into a session of its own,
// which are the person's, each killed by the test; the others are left.
std::vector<pid_t> without_persons(const std::vector<pid_t>& pids) {
  std::vector<pid_t> left;
  const std::string nul(1, '\0');
  for (pid_t pid : pids) {
    const std::string environment = nul + vorn::read_proc_file("/proc/" + std::to_string(pid) + "/environ") + nul;
    const auto stat = process_stat(pid);
    if (stat && stat->session == pid && environment.find(nul + persons_variable + "=1" + nul) != std::string::npos)
      ::kill(pid, SIGKILL);
    else
      left.push_back(pid);
  }
  return left;
}

// Each process's command line and state, for a failure to say what outlived its stop.
std::string described(const std::vector<pid_t>& pids) {
  std::string text;
  for (pid_t pid : pids) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::string command = vorn::read_proc_file(proc / "cmdline");
    std::ranges::replace(command, '\0', ' ');
    text += command + "| " + vorn::read_proc_file(proc / "stat") + "\n";
  }
  return text;
}

std::size_t from_environment(const char* name, std::size_t otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::stoul(value) : otherwise;
}

class StopStorm : public ::testing::Test {
 protected:
  StopStorm() {
    app.attach_shell(nullptr, [this](std::string_view, std::string_view event, const Json& payload) {
      if (event != "terminal-event") return;
      std::lock_guard hold(lock);
      const std::string id = payload["term_id"];
      if (payload["type"] == "exit") exited.push_back(id);
      else if (payload["data"].get<std::string>().find("ready") != std::string::npos) ready.push_back(id);
      arrived.notify_all();
    });
    AppStateInputs inputs;
    inputs.data_dir = base / "data";
    inputs.cache_dir = base / "cache";
    inputs.settings.folders = {{"f", (base / "project").string(), "project"}};
    fs::create_directories(base / "project");
    app.manage(make_app_state(std::move(inputs)));
    app.state()->sessions->home = base / "home";
    mark = storm_variable + std::string("=") + base.string();
    ::setenv(storm_variable, base.c_str(), 1);  // inherited by everything started below
  }
  ~StopStorm() override {
    if (!std::getenv(victim_variable))
      for (pid_t pid : marked_alive(mark)) ::kill(pid, SIGKILL);  // never leave a leak behind
    ::unsetenv(storm_variable);
    runtime.stop();
  }

  std::string start_turn(const std::string& agent = "agents/leaves-everything-behind") {
    TurnStart start;
    start.args.folder_id = "f";
    start.args.prompt = "go";
    start.cache_dir = base / "cache";
    start.folder = base / "project";
    start.executable = testing::fixture(agent);
    start.search_path = "/usr/bin:/bin";
    auto id = start_session(app.state()->sessions, recorder.sink(), std::move(start));
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }
  std::string start_command(const std::string& program = "agents/leaves-everything-behind",
                            const std::string& argument = "stays") {
    // A terminal command's stop is its process group's: what it moved into a session of its own is
    // the person's, and carries a mark of its own here so that the test can tell it.
    const std::string command = std::string("env ") + persons_variable + "=1 sh '" +
                                testing::fixture(program).string() + "' " + argument;
    auto id = start_terminal_command(app, app.state()->terminals, base / "project", "f", command, "/bin/sh", {}, account);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }
  bool stop_command(const std::string& id) {
    CommandContext ctx{app, app.state(), "terminal_stop", "main", {}, account};
    ctx.args.add("termId", id);
    return terminal_stop(ctx).value() == true;
  }
  // The page's account, as a signed-in page names it: its commands are its to stop.
  const std::string account = "https://vorn.test u1";
  bool command_exited(const std::string& id) {
    std::unique_lock hold(lock);
    return arrived.wait_for(hold, std::chrono::minutes(2), [&] { return std::ranges::count(exited, id) == 1; });
  }
  // Another instance of this test program runs the named victim and says when it is ready.
  std::expected<Child, std::string> start_victim(const std::string& test, bool to_be_killed = true) {
    ChildCommand victim;
    victim.program = fs::read_symlink("/proc/self/exe").string();
    victim.args = {"--gtest_filter=" + test};
    victim.env = {{victim_variable, dir.path().string()}};
    if (to_be_killed) victim.env.emplace_back(killed_variable, "1");
    victim.pipe_stderr = false;
    auto running = spawn_child(victim);
    if (!running) return running;
    std::string output;
    char piece[512];
    while (output.find("victim ready") == std::string::npos) {
      const ssize_t got = ::read(running->stdout_fd().get(), piece, sizeof piece);
      if (got <= 0) return std::unexpected("the victim ended before it was ready: " + output);
      output.append(piece, static_cast<std::size_t>(got));
    }
    return running;
  }
  void command_ready(const std::string& id) {
    std::unique_lock hold(lock);
    arrived.wait_for(hold, std::chrono::seconds(30), [&] { return std::ranges::count(ready, id) == 1; });
  }

  // A victim's part: once its turn and command are under way it says so and waits to be killed.
  [[noreturn]] void scatter_and_wait_for_the_kill(const std::string& turn, const std::string& command) {
    recorder.wait_for(turn, "notice");
    command_ready(command);
    std::printf("victim ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }

  TempDir dir;
  // Where this instance keeps its data, cache and project: a victim's are its killer's.
  fs::path base = std::getenv(victim_variable) ? fs::path(std::getenv(victim_variable)) : dir.path();
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  Runtime runtime{2, 2};
  App app{context, runtime, default_exit_stops()};
  testing::SessionRecorder recorder;
  std::string mark;
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::string> exited, ready;
};

TEST_F(StopStorm, NothingSurvivesAndNothingStaysRegistered) {
  const std::size_t runs = from_environment("VORN_STORM_RUNS", 100);
  const std::size_t seed = from_environment("VORN_STORM_SEED", std::random_device{}());
  SCOPED_TRACE("VORN_STORM_SEED=" + std::to_string(seed));
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  constexpr std::size_t wave = 10;  // runs alive at once

  struct Run {
    bool turn;
    std::string id;
    std::chrono::milliseconds stop_after;
    bool after_ready;  // otherwise possibly before the agent has scattered anything
  };
  for (std::size_t done = 0; done < runs; done += wave) {
    std::vector<Run> runs_of_wave;
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < std::min(wave, runs - done); ++i) {
      const bool turn = random() % 2 == 0;
      runs_of_wave.push_back({turn, turn ? start_turn() : start_command(),
                              std::chrono::milliseconds(random() % 400), random() % 2 == 0});
    }
    std::ranges::sort(runs_of_wave, {}, &Run::stop_after);
    for (const auto& run : runs_of_wave) {
      std::this_thread::sleep_until(began + run.stop_after);  // the random moment is the point here
      if (run.after_ready && run.turn) recorder.wait_for(run.id, "notice");
      if (run.after_ready && !run.turn) command_ready(run.id);
      if (run.turn) stop_session(*app.state()->sessions, run.id, {});
      else stop_command(run.id);
    }
    for (const auto& run : runs_of_wave) {
      if (run.turn) ASSERT_FALSE(recorder.wait_for(run.id, "session.ended").empty()) << "turn " << run.id << " never ended";
      else ASSERT_TRUE(command_exited(run.id)) << "command " << run.id << " never exited";
    }
  }

  EXPECT_EQ(without_persons(marked_alive(mark)), std::vector<pid_t>{})
      << "processes outlived their stop:\n" << described(marked_alive(mark));
  EXPECT_TRUE(app.state()->terminals->copy().empty());
  app.state()->sessions->live.with([](auto& sessions) {
    for (const auto& [id, session] : sessions) EXPECT_FALSE(session->stop) << "session " << id << " still running";
  });
}

// The instance KilledMidTurn kills: a turn and a terminal command that have scattered their
// processes, then a wait for the kill.
TEST_F(StopStorm, Victim) {
  if (!std::getenv(victim_variable)) GTEST_SKIP() << "started by KilledMidTurn";
  const std::string turn = start_turn();
  scatter_and_wait_for_the_kill(turn, start_command());
}

TEST_F(StopStorm, KilledMidTurnLeavesNothingAfterTheNextStart) {
  auto running = start_victim("StopStorm.Victim");
  ASSERT_TRUE(running) << running.error();
  ::kill(running->pid(), SIGKILL);  // no exit steps run
  running->wait();
  ASSERT_NE(marked_alive(mark), std::vector<pid_t>{}) << "the killed instance left nothing to clear";

  fs::create_directories(dir / "cache" / "sessions" / "left-behind" / "home");
  clear_leftovers(dir / "cache");
  const auto survivors = without_persons(marked_alive(mark));
  EXPECT_EQ(survivors, std::vector<pid_t>{}) << "processes of the killed instance survived the next start:\n"
                                             << described(survivors);
  EXPECT_FALSE(fs::exists(dir / "cache" / "sessions"));
}

// The instance KilledWhileItsWorkKeepsStartingProcesses kills: a turn and a terminal command that
// start processes until they are ended.
TEST_F(StopStorm, VictimStartingProcesses) {
  if (!std::getenv(victim_variable)) GTEST_SKIP() << "started by KilledWhileItsWorkKeepsStartingProcesses";
  const std::string turn = start_turn("agents/keeps-starting-processes");
  scatter_and_wait_for_the_kill(turn, start_command("agents/keeps-starting-processes", "in-group"));
}

// Killed at a random moment while its turn and command keep starting processes, in every way one
// leaves its parent behind, before, while and after the next start ends them: none is left.
TEST_F(StopStorm, KilledWhileItsWorkKeepsStartingProcessesLeavesNothingAfterTheNextStart) {
  const std::size_t seed = from_environment("VORN_STORM_SEED", std::random_device{}());
  SCOPED_TRACE("VORN_STORM_SEED=" + std::to_string(seed));
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  for (int run = 0; run < 3; ++run) {
    auto running = start_victim("StopStorm.VictimStartingProcesses");
    ASSERT_TRUE(running) << running.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));  // the random moment is the point here
    ::kill(running->pid(), SIGKILL);  // no exit steps run
    running->wait();

    clear_leftovers(dir / "cache");
    const auto survivors = without_persons(marked_alive(mark));
    EXPECT_EQ(survivors, std::vector<pid_t>{}) << "processes of the killed instance survived the next start:\n"
                                               << described(survivors);
    for (pid_t pid : survivors) ::kill(pid, SIGKILL);  // so that the next run starts clean
  }
}

// The Codex-like turn of KeepersStoppedThenKilled's instance: under its keepers it leaves a process
// with an emptied environment in a session of its own, which no mark reaches, and waits.
TEST_F(StopStorm, VictimWithAnUnmarkedLeftover) {
  if (!std::getenv(victim_variable)) GTEST_SKIP() << "started by KeepersStoppedThenKilled";
  const fs::path agent = base / "agent.sh";
  testing::write_file(agent, "#!/bin/sh\nsetsid env -i sleep 1000 >/dev/null 2>&1 </dev/null & echo $! > unmarked.pid\n"
                             "echo ready\nwhile :; do sleep 1; done\n");
  fs::permissions(agent, fs::perms::owner_all);
  TurnStart start;
  start.args.folder_id = "f";
  start.args.agent = Agent::codex;
  start.args.prompt = "go";
  start.cache_dir = base / "cache";
  start.folder = base / "project";
  start.executable = agent;
  start.search_path = "/usr/bin:/bin";
  auto id = start_session(app.state()->sessions, recorder.sink(), std::move(start));
  ASSERT_TRUE(id) << id.error();
  recorder.wait_for(*id, "notice");
  std::printf("victim ready\n");
  std::fflush(stdout);
  ::pause();
}

// An instance killed while both keepers of its turn are stopped leaves them, the turn and what the
// turn left without its mark, and the mount points it made for Codex in the project; the next start
// ends and removes those, and only those: the person's daemon and the person's own empty folder stay.
TEST_F(StopStorm, KeepersStoppedThenKilledLeaveNothingAfterTheNextStart) {
  fs::create_directories(dir / "project" / ".codex");  // the person's, empty
  const std::string lasting = "tail --pid=" + std::to_string(::getpid()) + " -f /dev/null";
  ASSERT_EQ(std::system(("cd '" + (dir / "project").string() + "' && (setsid env -i " + lasting +
                         " >/dev/null 2>&1 & echo $! > person.pid)").c_str()),
            0);
  auto running = start_victim("StopStorm.VictimWithAnUnmarkedLeftover");
  ASSERT_TRUE(running) << running.error();
  std::vector<pid_t> keepers;
  for (const auto& process : process_table()) {
    const bool below = process.parent == running->pid() ||
                       (!keepers.empty() && process.parent == keepers.front());
    if (below && testing::read_file("/proc/" + std::to_string(process.pid) + "/comm").starts_with("vorn-turn-keep"))
      keepers.push_back(process.pid);
  }
  std::ranges::sort(keepers);  // the outer keeper started first
  ASSERT_EQ(keepers.size(), 2u);
  for (pid_t keeper : keepers) ::kill(keeper, SIGSTOP);
  ::kill(running->pid(), SIGKILL);  // no exit steps run
  running->wait();
  const pid_t unmarked = std::stoi(testing::read_file(dir / "project" / "unmarked.pid"));
  const pid_t person = std::stoi(testing::read_file(dir / "project" / "person.pid"));
  auto alive = [](pid_t pid) {
    const auto stat = process_stat(pid);
    return stat && stat->state != 'Z';
  };
  ASSERT_TRUE(alive(keepers[0]) && alive(keepers[1]) && alive(unmarked)) << "the killed instance left nothing to clear";
  ASSERT_TRUE(fs::is_directory(dir / "project" / ".aws"));

  clear_leftovers(dir / "cache");
  for (pid_t pid : {keepers[0], keepers[1], unmarked}) EXPECT_FALSE(alive(pid)) << pid << " survived the next start";
  EXPECT_EQ(marked_alive(mark), std::vector<pid_t>{});
  EXPECT_TRUE(alive(person)) << "the person's daemon ended with the killed instance's turn";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir / "project")) left.push_back(entry.path().filename().string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{".codex", "person.pid", "unmarked.pid"}));
  for (pid_t pid : {keepers[0], keepers[1], unmarked, person})
    if (alive(pid)) ::kill(pid, SIGKILL);  // never leave a leak behind
}

// The instance PersonsDaemonsFromTheTerminalOutliveQuitAndEveryLaterStart starts: three commands
// run through the terminal, each of which leaves something of the person's running after it ended:
// a daemon in a session of its own, one under nohup, and a listening server as a plain background
// job. Then it quits, or waits to be killed.
TEST_F(StopStorm, VictimWithPersonsDaemons) {
  if (!std::getenv(victim_variable)) GTEST_SKIP() << "started by PersonsDaemonsFromTheTerminalOutliveQuitAndEveryLaterStart";
  const std::string lasting = "tail --pid=" + std::to_string(::getppid()) + " -f /dev/null";
  for (const std::string& command : {"setsid " + lasting + " >/dev/null 2>&1 & echo $! > setsid.pid",
                                     "nohup " + lasting + " >/dev/null 2>&1 & echo $! > nohup.pid",
                                     std::string("python3 -u -m http.server 0 --bind 127.0.0.1 >server.log 2>&1 & "
                                                 "echo $! > server.pid")}) {
    auto id = start_terminal_command(app, app.state()->terminals, base / "project", "f", command, "/bin/sh", {}, account);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(command_exited(*id));
  }
  std::printf("victim ready\n");
  std::fflush(stdout);
  if (std::getenv(killed_variable)) ::pause();
  on_run_event(app, RunEvent::exit);
}

// The port a server started by `python3 -m http.server 0` names in its log, once it listens.
std::optional<int> served_port(const fs::path& log) {
  std::optional<int> port;
  testing::eventually([&] {
    const std::string text = testing::read_file(log);
    const auto at = text.find(" port ");
    if (at != std::string::npos) port = std::atoi(text.c_str() + at + 6);
    return port.has_value();
  });
  return port;
}

bool accepts_connections(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(static_cast<std::uint16_t>(port))};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

// What the person's commands leave running is the person's: it outlives the instance that ran
// them, quit or killed, and the next start of that instance and of another with its own home.
TEST_F(StopStorm, PersonsDaemonsFromTheTerminalOutliveQuitAndEveryLaterStart) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "quit");
    for (const char* name : {"setsid.pid", "nohup.pid", "server.pid", "server.log"}) fs::remove(dir / "project" / name);
    auto running = start_victim("StopStorm.VictimWithPersonsDaemons", killed);
    ASSERT_TRUE(running) << running.error();
    if (killed) ::kill(running->pid(), SIGKILL);  // no exit steps run
    const int status = running->wait();
    if (!killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
    std::vector<pid_t> persons;
    for (const char* name : {"setsid.pid", "nohup.pid", "server.pid"})
      persons.push_back(std::stoi(testing::read_file(dir / "project" / name)));
    const auto port = served_port(dir / "project" / "server.log");
    ASSERT_TRUE(port);
    const auto alive = [](pid_t pid) {
      const auto stat = process_stat(pid);
      return stat && stat->state != 'Z';
    };

    clear_leftovers(dir / "cache");  // the same instance starts again
    TempDir own_home;
    clear_leftovers(own_home / "cache");  // and another instance, with a home of its own
    for (pid_t pid : persons) EXPECT_TRUE(alive(pid)) << "the person's " << pid << " was ended by a start";
    EXPECT_TRUE(accepts_connections(*port)) << "the person's server stopped listening";
    for (pid_t pid : persons)
      if (alive(pid)) ::kill(pid, SIGKILL);  // the test ends what it had the person start
  }
}

// The instance ACommandThatEndedAfterAKillLeavesItsDaemonAlone starts: a command that leaves a
// server in a session of its own and ends by itself only once told to, after the instance was killed.
TEST_F(StopStorm, VictimWithACommandStillRunning) {
  if (!std::getenv(victim_variable)) GTEST_SKIP() << "started by ACommandThatEndedAfterAKillLeavesItsDaemonAlone";
  const std::string command =
      "echo $$ > shell.pid; setsid python3 -u -m http.server 0 --bind 127.0.0.1 >server.log 2>&1 & echo $! > server.pid; "
      "echo ready; while [ ! -e go ]; do sleep 0.1; done";
  auto id = start_terminal_command(app, app.state()->terminals, base / "project", "f", command, "/bin/sh");
  ASSERT_TRUE(id) << id.error();
  command_ready(*id);
  std::printf("victim ready\n");
  std::fflush(stdout);
  ::pause();
}

// A command still running when its instance was killed, and ending by itself afterwards, leaves
// what it started to the person: the next start sees from its record that its shell ended.
TEST_F(StopStorm, ACommandThatEndedAfterAKillLeavesItsDaemonAlone) {
  auto running = start_victim("StopStorm.VictimWithACommandStillRunning");
  ASSERT_TRUE(running) << running.error();
  ::kill(running->pid(), SIGKILL);  // no exit steps run
  running->wait();
  const pid_t shell = std::stoi(testing::read_file(dir / "project" / "shell.pid"));
  const pid_t server = std::stoi(testing::read_file(dir / "project" / "server.pid"));
  const auto port = served_port(dir / "project" / "server.log");
  ASSERT_TRUE(port);
  const auto alive = [](pid_t pid) {
    const auto stat = process_stat(pid);
    return stat && stat->state != 'Z';
  };
  testing::write_file(dir / "project" / "go", "");
  ASSERT_TRUE(testing::eventually([&] { return !alive(shell); })) << "the command never ended";

  clear_leftovers(dir / "cache");
  EXPECT_TRUE(alive(server)) << "the next start ended the person's server";
  EXPECT_TRUE(accepts_connections(*port));
  EXPECT_FALSE(fs::exists(dir / "cache" / "turns"));
  if (alive(server)) ::kill(server, SIGKILL);
}

// Any process of the person's user can write the records: a start meets a FIFO, a link to a device,
// a huge file, a link in a record's place and notes that name no process. It hangs on none, drops
// each with a line in the log, and still ends what a sound record names, and only that.
TEST_F(StopStorm, BadRecordsAreDroppedAndSoundOnesStillEnded) {
  const fs::path turns = dir / "cache" / "turns";
  fs::create_directories(turns);
  const auto record = [&](const std::string& name) {
    fs::create_directories(turns / name);
    return turns / name;
  };
  ASSERT_EQ(::mkfifo((record("fifo-mark") / "turn-mark").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((record("fifo-keeper") / "keeper").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", record("zero-mark") / "turn-mark");
  fs::create_symlink("/dev/zero", record("zero-command") / "command");
  {
    std::ofstream huge(record("huge-keeper") / "keeper");
    huge.seekp(1 << 30);
    huge << '1';
  }
  ASSERT_EQ(::mkfifo((turns / "fifo-record").c_str(), 0600), 0);
  // A live group leader elsewhere, named by a link in a record's place and by a garbled note: untouched.
  ChildCommand lasting;
  lasting.program = "/bin/sleep";
  lasting.args = {"1000"};
  lasting.pipe_stdout = lasting.pipe_stderr = false;
  auto bystander = spawn_child(lasting);
  ASSERT_TRUE(bystander) << bystander.error();
  const auto started = process_stat(bystander->pid());
  ASSERT_TRUE(started);
  const std::string note = std::to_string(bystander->pid()) + " " + std::to_string(started->start_time);
  fs::create_directories(dir / "elsewhere");
  testing::write_file(dir / "elsewhere" / "command", note);
  fs::create_symlink(dir / "elsewhere", turns / "linked-record");
  testing::write_file(record("garbled") / "command", note + " and more");
  testing::write_file(record("wrong-start") / "command", std::to_string(bystander->pid()) + " 1");
  ASSERT_EQ(::mkfifo((record("fifo-mount-points") / "mount-points.json").c_str(), 0600), 0);
  // A sound record of a command whose shell still runs, as the terminal writes it: its group is ended.
  ChildCommand proven = lasting;
  const std::string proof = carry_run_proof(proven);
  auto recorded = spawn_child(proven);
  ASSERT_TRUE(recorded) << recorded.error();
  ASSERT_FALSE(new_command_record(dir / "cache", recorded->pid(), proof).empty());

  // A start that hangs would hang this test for ever: it runs on a thread left behind should it hang.
  auto cleared = std::make_shared<std::promise<void>>();
  auto done = cleared->get_future();
  std::thread([cleared, cache = dir / "cache"] {
    clear_leftovers(cache);
    cleared->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "a bad record hung the start";

  EXPECT_FALSE(fs::exists(turns));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "command")) << "a link in a record's place was followed";
  EXPECT_FALSE(bystander->try_wait()) << "a bad record ended a process";
  EXPECT_TRUE(testing::eventually([&] { return recorded->try_wait().has_value(); }))
      << "the sound record's command was left running";
}

}  // namespace
}  // namespace vorn
