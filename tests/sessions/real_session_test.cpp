// Real agent turns started through the session_start command, in a chosen folder, inside
// the sandbox where it works here, against the scripted model server: the envelopes are
// numbered without gaps across both turns, and the second turn resumes the agent's conversation.
// Turns without the sandbox leave nothing running behind them.
#include "app/command_harness.hpp"
#include "app/exit_stops.hpp"
#include "app/run.hpp"
#include "app/state_setup.hpp"
#include "ground/app_state.hpp"
#include "platform/child_process.hpp"
#include "platform/process_table.hpp"
#include "sessions/session_recorder.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"
#include "workspace/session.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <thread>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::event_types;

// The scripted model server; it ends when its standard input closes.
struct ScriptedModelServer {
  Child child;
  std::string url;
  ScriptedModelServer(const fs::path& run, const Json& script) {
    testing::write_file(run / "script.json", script.dump());
    auto started = spawn_child({.program = "/usr/bin/node",
                                .args = {std::string(VORN_SOURCE_DIR) + "/tests/modelserver/server.mjs",
                                         (run / "script.json").string(), (run / "model-requests.jsonl").string()},
                                .pipe_stdin = true,
                                .pipe_stderr = false});
    child = std::move(started.value());
    std::string line;
    for (char c; ::read(child.stdout_fd().get(), &c, 1) == 1 && c != '\n';) line += c;
    url = "http://127.0.0.1:" + std::to_string(Json::parse(line)["port"].get<int>());
  }
  ~ScriptedModelServer() {
    child.stdin_fd().reset();
    child.wait();
  }
};


// The pinned agent programs the tests drive.
fs::path agent_programs() { return fs::path(VORN_SOURCE_DIR) / "tests" / "agents" / "node_modules" / ".bin"; }

// An empty run folder with a project and a home for the agent; answers the project's real path.
fs::path fresh_project(const fs::path& run) {
  fs::remove_all(run);
  fs::create_directories(run / "project");
  fs::create_directories(run / "home");
  return fs::canonical(run / "project");
}

class RealSession : public ::testing::Test, protected testing::TestApp {
 protected:
  testing::SessionRecorder recorder;

  Json call(const std::string& name, const Json& args) { return testing::dispatch_and_wait(app, name, args); }
};

TEST_F(RealSession, ClaudeTurnsThroughSessionStart) {
  const fs::path bin = agent_programs();
  ASSERT_TRUE(fs::exists(bin / "claude")) << "run scripts/install-deps to install the agent programs";
  const fs::path run = testing::agent_run_folder("real-sessions/claude");
  const fs::path project = fresh_project(run);
  ScriptedModelServer server(
      run, Json::array({{{"tools", Json::array({{{"name", "Write"},
                                                 {"input", {{"file_path", (project / "made.txt").string()},
                                                            {"content", "made in a session\n"}}}}})}},
                        {{"text", "Done."}}}));

  // The agent is found on the login search path, and reaches the model server and nothing else.
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
           {"ANTHROPIC_BASE_URL", server.url}, {"ANTHROPIC_API_KEY", "test-key"}, {"DISABLE_AUTOUPDATER", "1"},
           {"DISABLE_TELEMETRY", "1"}, {"DISABLE_ERROR_REPORTING", "1"},
           {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}, {"LANG", "C.UTF-8"}}) {
    ::setenv(name, value.c_str(), 1);
  }
  AppStateInputs inputs;
  inputs.data_dir = run / "data";
  inputs.cache_dir = run / "cache";
  inputs.settings.folders = {{"f-1", project.string(), "project"}};
  inputs.settings.starter_off = true;
  app.manage(make_app_state(std::move(inputs)));
  app.attach_shell(nullptr, [this](std::string_view label, std::string_view event, const Json& payload) {
    if (label == "main" && event == "session-event") recorder.record(payload);
  });

  Json args = {{"folder_id", "f-1"}, {"agent", "claude"}, {"prompt", "Write the file."}, {"mode", "build"}};
  const Json first = call("session_start", {{"args", args}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  const std::string id = first["value"];
  auto envelopes = recorder.wait_for(id, "session.ended");
  EXPECT_EQ(testing::read_file(project / "made.txt"), "made in a session\n");

  args["session_id"] = id;
  args["prompt"] = "And now?";
  const Json second = call("session_start", {{"args", args}});
  ASSERT_EQ(second["value"], id) << second.dump();
  envelopes = recorder.wait_for(id, "session.ended", 2);

  std::vector<std::string> native_ids;
  std::size_t turns = 0;
  for (std::size_t i = 0; i < envelopes.size(); ++i) {
    const Json& envelope = envelopes[i];
    EXPECT_EQ(envelope["seq"], i + 1) << "numbered without gaps across turns";
    const std::string type = envelope["event"]["type"];
    EXPECT_NE(type, "error") << envelope.dump();
    if (type == "user.message") {
      EXPECT_EQ(envelope["source"], "vorn");
    }
    if (type == "session.started") {
      EXPECT_EQ(envelope["source"], "claude");
      native_ids.push_back(envelope["event"]["native_session_id"]);
    }
    if (type == "session.ended") {
      ++turns;
      EXPECT_EQ(envelope["event"], Json::parse(R"({"type":"session.ended","exit_code":0,"stopped":false})"));
    }
  }
  EXPECT_EQ(turns, 2u);
  EXPECT_EQ(envelopes.front()["event"]["type"], "user.message");
  auto types = event_types(envelopes);
  EXPECT_EQ(std::count(types.begin(), types.end(), "turn.completed"), 2);
  ASSERT_EQ(native_ids.size(), 2u);
  EXPECT_EQ(native_ids[0], native_ids[1]) << "the second turn resumes the agent's conversation";

  EXPECT_EQ(call("session_stop", {{"sessionId", id}}), testing::answer(false));
}

// A Codex turn stopped as soon as Codex named its conversation leaves nothing stored to resume;
// the next turn says so and starts a new conversation instead of failing. Codex is given no
// model to reach (a closed proxy), so it is still waiting when it is stopped.
TEST_F(RealSession, CodexTurnStoppedAtOnceIsContinuedInANewConversation) {
  const fs::path bin = agent_programs();
  ASSERT_TRUE(fs::exists(bin / "codex")) << "run scripts/install-deps to install the agent programs";
  const fs::path run = testing::agent_run_folder("real-sessions/codex-stopped");
  const fs::path project = fresh_project(run);
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
           {"HOME", (run / "home").string()}, {"CODEX_HOME", ""}, {"HTTPS_PROXY", "http://127.0.0.1:9"},
           {"HTTP_PROXY", "http://127.0.0.1:9"}, {"NO_PROXY", ""}, {"LANG", "C.UTF-8"}}) {
    ::setenv(name, value.c_str(), 1);
  }
  ::unsetenv("CODEX_HOME");
  AppStateInputs inputs;
  inputs.data_dir = run / "data";
  inputs.cache_dir = run / "cache";
  inputs.settings.folders = {{"f-1", project.string(), "project"}};
  inputs.settings.starter_off = true;
  app.manage(make_app_state(std::move(inputs)));
  app.attach_shell(nullptr, [this](std::string_view label, std::string_view event, const Json& payload) {
    if (label == "main" && event == "session-event") recorder.record(payload);
  });

  Json args = {{"folder_id", "f-1"}, {"agent", "codex"}, {"prompt", "Look around."}, {"mode", "build"}};
  const Json first = call("session_start", {{"args", args}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  const std::string id = first["value"];
  std::string first_native;
  for (const Json& envelope : recorder.wait_for(id, "session.started"))
    if (envelope["event"]["type"] == "session.started") first_native = envelope["event"]["native_session_id"];
  call("session_stop", {{"sessionId", id}});
  recorder.wait_for(id, "session.ended");
  // Stopped at once, Codex leaves no rollout, part of its first line, or (when the stop lands late
  // on a busy machine) the line whole. Leave it cut off mid-line, as Codex does when the stop
  // lands while it writes: the case whose resume Codex refuses.
  std::optional<fs::path> rollout;
  std::error_code error;
  for (fs::recursive_directory_iterator walk(run, error), end; !error && walk != end; walk.increment(error)) {
    const std::string name = walk->path().filename().string();
    if (name.starts_with("rollout-") && name.ends_with("-" + first_native + ".jsonl")) rollout = walk->path();
  }
  if (!rollout) {
    const fs::path private_home = run / "cache" / "sessions" / id / "home";
    const fs::path codex_home = (fs::exists(private_home) ? private_home : run / "home") / ".codex";
    rollout = codex_home / "sessions" / "2026" / "12" / "13" / ("rollout-2026-12-13T00-00-00-" + first_native + ".jsonl");
    fs::create_directories(rollout->parent_path());
  }
  testing::write_file(*rollout, R"({"timestamp":"2026-12-13T00:00:00.000Z","type":"sess)");

  args["session_id"] = id;
  args["prompt"] = "Go on.";
  const Json second = call("session_start", {{"args", args}});
  ASSERT_EQ(second["value"], id) << second.dump();
  auto envelopes = recorder.wait_for(id, "session.started", 2);
  call("session_stop", {{"sessionId", id}});
  envelopes = recorder.wait_for(id, "session.ended", 2);

  std::vector<std::string> native_ids;
  bool notice_before_second_start = false;
  for (const Json& envelope : envelopes) {
    const Json& event = envelope["event"];
    if (event["type"] == "session.started") native_ids.push_back(event["native_session_id"]);
    if (event["type"] == "notice" && native_ids.size() == 1) {
      notice_before_second_start =
          event["text"] == "Codex couldn't continue the earlier conversation, so this turn starts a new one.";
    }
    if (event["type"] == "error") {
      EXPECT_EQ(event.dump().find("rollout"), std::string::npos) << event.dump();
    }
  }
  EXPECT_TRUE(notice_before_second_start) << Json(envelopes).dump();
  ASSERT_EQ(native_ids.size(), 2u);
  EXPECT_NE(native_ids[0], native_ids[1]) << "the second turn starts a conversation of its own";
}

// A Codex turn stopped as soon as Codex named its conversation may not have stored the person's
// message yet: the next turn must not resume such a conversation, which would carry neither that
// prompt nor the instructions. Either the next turn resumes a conversation that holds both, or it
// starts a new one with the instructions and says so. The stop comes at once: stopped even 0.3 s
// later, an idle machine's Codex has stored the prompt under its default model provider, and it
// refuses to resume that conversation under the scripted provider the next turn needs.
TEST_F(RealSession, CodexTurnStoppedInItsFirstMomentKeepsTheInstructions) {
  const fs::path bin = agent_programs();
  ASSERT_TRUE(fs::exists(bin / "codex")) << "run scripts/install-deps to install the agent programs";
  const fs::path run = testing::agent_run_folder("real-sessions/codex-stopped-early");
  const fs::path project = fresh_project(run);
  ScriptedModelServer server(run, Json::array({{{"text", "Looked."}}, {{"text", "Went on."}}}));
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
           {"HOME", (run / "home").string()}, {"SCRIPTED_API_KEY", "test-key"}, {"LANG", "C.UTF-8"}}) {
    ::setenv(name, value.c_str(), 1);
  }
  for (const char* name : {"CODEX_HOME", "HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY"}) ::unsetenv(name);
  AppStateInputs inputs;
  inputs.data_dir = run / "data";
  inputs.cache_dir = run / "cache";
  inputs.settings.folders = {{"f-1", project.string(), "project"}};
  app.manage(make_app_state(std::move(inputs)));
  app.attach_shell(nullptr, [this](std::string_view label, std::string_view event, const Json& payload) {
    if (label == "main" && event == "session-event") recorder.record(payload);
  });

  Json args = {{"folder_id", "f-1"}, {"agent", "codex"}, {"prompt", "Look around."}, {"mode", "build"}};
  const Json first = call("session_start", {{"args", args}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  const std::string id = first["value"];
  recorder.wait_for(id, "session.started");
  call("session_stop", {{"sessionId", id}});
  recorder.wait_for(id, "session.ended");
  const std::size_t requests_before = testing::read_file(run / "model-requests.jsonl").size();
  // The first turn never got as far as a model; the next one reaches the scripted server through
  // the private home the session keeps.
  const fs::path private_home = run / "cache" / "sessions" / id / "home";
  ASSERT_TRUE(fs::is_directory(private_home)) << "the turn ran without the sandbox";
  testing::write_file(private_home / ".codex" / "config.toml",
                      "model = \"gpt-5.5-codex\"\nmodel_provider = \"scripted\"\n"
                      "check_for_update_on_startup = false\n[analytics]\nenabled = false\n"
                      "[model_providers.scripted]\nname = \"Scripted\"\nbase_url = \"" + server.url + "/v1\"\n"
                      "wire_api = \"responses\"\nenv_key = \"SCRIPTED_API_KEY\"\nrequest_max_retries = 0\n"
                      "stream_max_retries = 0\n");

  args["session_id"] = id;
  args["prompt"] = "Go on.";
  ASSERT_EQ(call("session_start", {{"args", args}})["value"], id);
  const auto envelopes = recorder.wait_for(id, "session.ended", 2);

  std::vector<std::string> native_ids;
  bool notice = false;
  for (const Json& envelope : envelopes) {
    const Json& event = envelope["event"];
    if (event["type"] == "session.started") native_ids.push_back(event["native_session_id"]);
    if (event["type"] == "notice" && native_ids.size() == 1) {
      notice = event["text"] == "Codex couldn't continue the earlier conversation, so this turn starts a new one.";
    }
  }
  ASSERT_EQ(native_ids.size(), 2u) << Json(envelopes).dump();
  const bool resumed = native_ids[0] == native_ids[1];
  EXPECT_EQ(notice, !resumed) << "a new conversation is announced, a resumed one is not";
  std::size_t turn_requests = 0;
  const std::string log = testing::read_file(run / "model-requests.jsonl").substr(requests_before);
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    const Json request = Json::parse(log.substr(at, end - at));
    if (request["tools"].empty()) continue;  // a title or summary, not the turn itself
    ++turn_requests;
    const std::string user = request["user"];
    EXPECT_NE(user.find("<instructions>"), std::string::npos) << request.dump();
    if (resumed) {
      EXPECT_NE(user.find("Look around."), std::string::npos) << request.dump();
    }
  }
  EXPECT_GT(turn_requests, 0u);
}

// Claude Code takes no system-prompt option when it resumes a conversation started without one: a
// conversation begun on the command line and continued here gets the instructions in the prompt of
// its first turn here, and every model request of that turn carries them. A first turn stopped at
// once may leave no prompt recorded: then the next turn carries them.
class ImportedClaudeConversation : public ::testing::TestWithParam<bool> {};

TEST_P(ImportedClaudeConversation, TheFirstTurnHereCarriesTheInstructions) {
  const bool first_stopped_at_once = GetParam();
  const fs::path bin = agent_programs();
  ASSERT_TRUE(fs::exists(bin / "claude")) << "run scripts/install-deps to install the agent programs";
  const fs::path run = testing::agent_run_folder(std::string("real-sessions/claude-imported") +
                                                     (first_stopped_at_once ? "-stopped" : ""));
  const fs::path project = fresh_project(run);
  ScriptedModelServer server(run, Json::array({{{"text", "Hello."}}, {{"text", "Still here."}}}));
  for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
           {"HOME", (run / "home").string()}, {"ANTHROPIC_BASE_URL", server.url}, {"ANTHROPIC_API_KEY", "test-key"},
           {"DISABLE_AUTOUPDATER", "1"}, {"DISABLE_TELEMETRY", "1"}, {"DISABLE_ERROR_REPORTING", "1"},
           {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}, {"LANG", "C.UTF-8"}}) {
    ::setenv(name, value.c_str(), 1);
  }
  // The person's own conversation, begun with Claude Code alone.
  ChildCommand alone = child_path_env((bin / "claude").string(), project, bin.string() + ":/usr/bin:/bin");
  alone.args = {"-p", "Say hello."};
  auto begun = run_captured(alone, std::chrono::minutes(2));
  ASSERT_TRUE(begun && !begun->timed_out && WIFEXITED(begun->status) && WEXITSTATUS(begun->status) == 0)
      << (begun ? begun->err : begun.error());
  std::optional<std::string> conversation;
  for (const auto& entry : fs::recursive_directory_iterator(run / "home" / ".claude" / "projects"))
    if (entry.path().extension() == ".jsonl") conversation = entry.path().stem().string();
  ASSERT_TRUE(conversation);
  const std::size_t requests_before = testing::read_file(run / "model-requests.jsonl").size();

  auto registry = std::make_shared<SessionRegistry>();
  registry->home = run / "home";
  testing::SessionRecorder recorder;
  const std::string instructions = "Starter rule: answer in the voice of a lighthouse keeper.";
  const auto turn = [&](std::optional<std::string> session) {
    TurnStart start{.cache_dir = run / "cache", .instructions = instructions, .folder = project,
                    .executable = bin / "claude", .search_path = bin.string() + ":/usr/local/bin:/usr/bin:/bin"};
    start.args = {.session_id = session, .folder_id = "f-1", .agent = Agent::claude, .prompt = "Go on.",
                  .claude_session = conversation};
    return start_session(registry, recorder.sink(), std::move(start));
  };
  auto id = turn(std::nullopt);
  ASSERT_TRUE(id) << id.error();
  std::size_t turns = 1;
  if (first_stopped_at_once) {
    stop_session(*registry, *id, {});
    recorder.wait_for(*id, "session.ended");
    ASSERT_TRUE(turn(*id));
    turns = 2;
  }
  const auto envelopes = recorder.wait_for(*id, "session.ended", turns);
  EXPECT_EQ(envelopes.back()["event"], Json::parse(R"({"type":"session.ended","exit_code":0,"stopped":false})"))
      << Json(envelopes).dump();

  std::size_t turn_requests = 0;
  const std::string log = testing::read_file(run / "model-requests.jsonl").substr(requests_before);
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    const Json request = Json::parse(log.substr(at, end - at));
    if (request["tools"].empty()) continue;  // a title or summary, not the turn itself
    ++turn_requests;
    EXPECT_NE(request["user"].get<std::string>().find(instructions), std::string::npos) << request.dump();
  }
  EXPECT_GT(turn_requests, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportedClaudeConversation, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AfterAFirstTurnStoppedAtOnce" : "AtOnce"; });

// A process that is still running (not a zombie waiting for its parent).
bool running(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// The process id a command wrote into `file`, once the file is complete (nothing after two minutes).
std::optional<pid_t> written_pid(const fs::path& file) {
  for (auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2); std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    const std::string text = testing::read_file(file);
    if (text.ends_with('\n')) return static_cast<pid_t>(std::stoi(text));
  }
  return std::nullopt;
}

// Until the process ends, or two minutes pass.
void wait_until_ended(pid_t pid) {
  for (auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       running(pid) && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Daemons a command run for the person leaves, the way the terminal or git runs one: one in a
// session of its own, one under nohup, and a brief child that ends by itself (as xdg-open leaves).
// The daemons end with this test's process should it be stopped by a time limit, and are ended here
// at the latest.
struct PersonsDaemons {
  std::vector<pid_t> daemons;
  std::optional<pid_t> brief;
  explicit PersonsDaemons(const fs::path& folder) {
    const std::string lasting = "tail --pid=" + std::to_string(::getpid()) + " -f /dev/null";
    ChildCommand command = child_path_env("/bin/sh", folder, "/usr/bin:/bin");
    command.args = {"-c", "setsid " + lasting + " >/dev/null 2>&1 & echo $! > person-setsid.pid; nohup " + lasting +
                              " >/dev/null 2>&1 & echo $! > person-nohup.pid; (sleep 0.2 & echo $! > person-brief.pid)"};
    auto ran = run_captured(command, std::chrono::minutes(1));
    if (!ran || ran->timed_out) return;
    for (const char* name : {"person-setsid.pid", "person-nohup.pid"})
      if (auto pid = written_pid(folder / name)) daemons.push_back(*pid);
    brief = written_pid(folder / "person-brief.pid");
  }
  ~PersonsDaemons() {
    for (pid_t pid : daemons)
      if (running(pid)) ::kill(pid, SIGKILL);
  }
};

// Without the sandbox (where bubblewrap cannot start) Claude Code runs each shell command in a
// session of its own. What such a command leaves running ends with the turn, also when it emptied
// its environment (and so carries no turn mark), and when the application quits during the turn,
// quitting waits until the command and what it left are gone. A command may also turn on the
// turn keeper above it: killed or steered out with ptrace, the keeper frees nothing; stopped, it
// keeps nothing from ending. Whatever the turn does, the daemons a command run for the person left
// meanwhile live on, and nothing is left a zombie of the application.
enum class Ending { by_itself, stop, quit };

struct LeftoverCase {
  const char* name;
  const char* background;  // started in the background, leaving the command's session
  const char* to_keeper;   // what the command does to its turn keeper: a signal's name, "steer" or nothing
  Ending ending;
  const char* ended;  // the turn's last event when it ends by itself
};

void PrintTo(const LeftoverCase& given, std::ostream* out) { *out << given.name; }

class UnsandboxedClaude : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(UnsandboxedClaude, LeavesNoProcessBehind) {
  const LeftoverCase& given = GetParam();
  const fs::path bin = agent_programs();
  ASSERT_TRUE(fs::exists(bin / "claude")) << "run scripts/install-deps to install the agent programs";
  const fs::path run = testing::agent_run_folder(std::string("real-sessions/claude-unsandboxed-") + given.name);
  const fs::path project = fresh_project(run);
  // A background process that leaves the command's session and is orphaned at once (as a daemon
  // does), one with an emptied environment left in the command's group, and in one case a command
  // still running.
  std::string command = std::string("(") + given.background +
                        " >/dev/null 2>&1 & echo $! > background.pid); (env -i sleep 1000 >/dev/null 2>&1 & echo $! > "
                        "grouped.pid); echo $$ > shell.pid";
  if (given.to_keeper) {
    const std::string to_keeper = std::string(given.to_keeper) == "steer" ? std::string(VORN_STEER_OUT) + " $k"
                                                                          : "kill -" + std::string(given.to_keeper) + " $k";
    command += "; k=$PPID; while [ \"$k\" -gt 1 ] && ! grep -q '^Name:.vorn-turn-keep' /proc/$k/status; do "
               "k=$(awk '/^PPid:/ {print $2}' /proc/$k/status); done; echo $k > keeper.pid; " + to_keeper;
  }
  if (given.ending != Ending::by_itself && !given.to_keeper) command += "; tail -f /dev/null";
  ScriptedModelServer server(run, Json::array({{{"tools", Json::array({{{"name", "Bash"},
                                                                        {"input", {{"command", command},
                                                                                   {"description", "Start it"}}}}})}},
                                               {{"text", "Started."}}}));
  for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
           {"HOME", (run / "home").string()}, {"ANTHROPIC_BASE_URL", server.url}, {"ANTHROPIC_API_KEY", "test-key"},
           {"DISABLE_AUTOUPDATER", "1"}, {"DISABLE_TELEMETRY", "1"}, {"DISABLE_ERROR_REPORTING", "1"},
           {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}, {"LANG", "C.UTF-8"}}) {
    ::setenv(name, value.c_str(), 1);
  }
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  Runtime runtime{1, 1};
  App app{context, runtime, default_exit_stops()};
  AppStateInputs inputs;
  inputs.data_dir = run / "data";
  inputs.cache_dir = run / "cache";
  inputs.settings.folders = {{"f-1", project.string(), "project"}};
  app.manage(make_app_state(std::move(inputs)));
  testing::SessionRecorder recorder;

  TurnStart start{.cache_dir = run / "cache", .folder = project, .executable = bin / "claude",
                  .search_path = bin.string() + ":/usr/local/bin:/usr/bin:/bin", .sandboxed = false};
  start.args = {.folder_id = "f-1", .agent = Agent::claude, .prompt = "Start it.", .allow_all = true};
  auto id = start_session(app.state()->sessions, recorder.sink(), std::move(start));
  ASSERT_TRUE(id) << id.error();

  const auto shell = written_pid(project / "shell.pid");
  const auto background = written_pid(project / "background.pid");
  const auto grouped = written_pid(project / "grouped.pid");
  ASSERT_TRUE(background && grouped && shell) << Json(recorder.wait_for(*id, "session.ended")).dump();
  std::vector<pid_t> started = {*background, *grouped, *shell};
  if (given.to_keeper) {
    const auto keeper = written_pid(project / "keeper.pid");
    ASSERT_TRUE(keeper);
    started.push_back(*keeper);
  }
  const PersonsDaemons persons(project);
  ASSERT_EQ(persons.daemons.size(), 2u);
  ASSERT_TRUE(persons.brief);
  if (given.ending == Ending::by_itself) {
    const auto envelopes = recorder.wait_for(*id, "session.ended");
    EXPECT_EQ(envelopes.back()["event"], Json::parse(given.ended));
    for (pid_t pid : started) EXPECT_FALSE(running(pid)) << pid << " outlived the turn";
  }
  if (given.ending == Ending::stop) {
    stop_session(*app.state()->sessions, *id, {});
    const auto envelopes = recorder.wait_for(*id, "session.ended");
    EXPECT_EQ(envelopes.back()["event"]["stopped"], true);
    for (pid_t pid : started) EXPECT_FALSE(running(pid)) << pid << " outlived the stopped turn";
  }
  for (pid_t pid : persons.daemons) EXPECT_TRUE(running(pid)) << "the person's " << pid << " ended with the turn";
  on_run_event(app, RunEvent::exit);
  if (given.ending == Ending::quit) {
    const auto envelopes = recorder.wait_for(*id, "session.ended");
    EXPECT_EQ(envelopes.back()["event"]["stopped"], true) << "quitting stops the turn";
  }
  for (pid_t pid : started) EXPECT_FALSE(running(pid)) << pid << " outlived the application";
  for (pid_t pid : persons.daemons) EXPECT_TRUE(running(pid)) << "the person's " << pid << " ended with the application";
  wait_until_ended(*persons.brief);
  EXPECT_EQ(testing::zombie_children(), std::vector<pid_t>{}) << "left unreaped";
  for (pid_t pid : started) {
    if (running(pid)) ::kill(pid, SIGKILL);  // never leave a leak behind
  }
  recorder.wait_for(*id, "session.ended");  // the runner's last event, before the recorder goes
}

constexpr const char* ended_by_itself = R"({"type":"session.ended","exit_code":0,"stopped":false})";
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsandboxedClaude,
    ::testing::Values(
        LeftoverCase{"TurnEnds", "setsid nohup tail -f /dev/null", nullptr, Ending::by_itself, ended_by_itself},
        LeftoverCase{"StoppedDuringTurn", "setsid nohup tail -f /dev/null", nullptr, Ending::stop, nullptr},
        LeftoverCase{"QuitDuringTurn", "setsid nohup tail -f /dev/null", nullptr, Ending::quit, nullptr},
        LeftoverCase{"EnvironmentEmptied", "setsid env -i sleep 1000", nullptr, Ending::by_itself, ended_by_itself},
        // Killed, the keeper leaves no exit code: the turn ends as one killed does.
        LeftoverCase{"KillsItsKeeper", "setsid env -i sleep 1000", "KILL", Ending::by_itself,
                     R"({"type":"session.ended","stopped":false})"},
        LeftoverCase{"StopsItsKeeper", "setsid env -i sleep 1000", "STOP", Ending::quit, nullptr},
        // Steered out, the keeper leaves as its agent would have: the turn's end looks ordinary.
        LeftoverCase{"SteersItsKeeperOut", "setsid env -i sleep 1000", "steer", Ending::by_itself, ended_by_itself}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
