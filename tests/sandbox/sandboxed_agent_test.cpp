// Real turns of the pinned agents, with the command line, environment and sandbox a session
// gives them, against the tests' scripted model server. OpenCode reaches the server through the
// hosted-model proxy's provider entry.
#include "ground/app_state.hpp"
#include "platform/sandbox.hpp"
#include <optional>
#include "standin/runtime.hpp"
#include "net/http_client.hpp"
#include "workspace/agents_detect.hpp"
#include "workspace/command_line.hpp"
#include "workspace/login_path.hpp"
#include "workspace/sandbox.hpp"
#include "workspace/script_interpreter.hpp"
#include "workspace/session.hpp"
#include "workspace/session_home.hpp"
#include "workspace/session_runner.hpp"
#include "workspace/turn_end.hpp"
#include "sessions/session_recorder.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>

namespace vorn {
namespace {

namespace fs = std::filesystem;

const std::string agents_bin = std::string(VORN_SOURCE_DIR) + "/tests/agents/node_modules/.bin";

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// The scripted model server; it ends when its standard input closes.
struct ModelServer {
  Child child;
  std::uint16_t port = 0;
  ModelServer(const fs::path& run, const Json& script) {
    testing::write_file(run / "script.json", script.dump());
    ChildCommand command{.program = "/usr/bin/node",
                         .args = {std::string(VORN_SOURCE_DIR) + "/tests/modelserver/server.mjs",
                                  (run / "script.json").string(), (run / "model-requests.jsonl").string()},
                         .pipe_stdin = true,
                         .pipe_stderr = false};
    child = std::move(*spawn_child(command));
    std::string line;
    char c;
    while (::read(child.stdout_fd().get(), &c, 1) == 1 && c != '\n') line += c;
    port = static_cast<std::uint16_t>(Json::parse(line)["port"].get<int>());
  }
  ~ModelServer() {
    child.stdin_fd().reset();
    child.wait();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// What the tests add so the agents stay offline; none of it changes the command lines.
const EnvPairs offline = {
    {"DISABLE_AUTOUPDATER", "1"}, {"DISABLE_TELEMETRY", "1"}, {"DISABLE_ERROR_REPORTING", "1"},
    {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}, {"OPENCODE_DISABLE_MODELS_FETCH", "1"},
    {"OPENCODE_DISABLE_DEFAULT_PLUGINS", "1"}, {"OPENCODE_DISABLE_LSP_DOWNLOAD", "1"},
    {"OPENCODE_DISABLE_CLAUDE_CODE", "1"}, {"OPENCODE_DISABLE_EXTERNAL_SKILLS", "1"},
    {"npm_config_registry", "http://127.0.0.1:9/"}, {"npm_config_offline", "true"}, {"LANG", "C.UTF-8"},
};

Json script_for(Agent agent, const fs::path& project) {
  const std::string file = (project / "made-by-agent.txt").string();
  Json tool;
  switch (agent) {
    case Agent::claude:
      tool = {{"name", "Write"}, {"input", {{"file_path", file}, {"content", "written inside the sandbox\n"}}}};
      break;
    case Agent::codex:
      tool = {{"name", "apply_patch"},
              {"input", "*** Begin Patch\n*** Add File: made-by-agent.txt\n+written inside the sandbox\n*** End Patch\n"}};
      break;
    case Agent::opencode:
      tool = {{"name", "write"}, {"input", {{"filePath", file}, {"content", "written inside the sandbox\n"}}}};
      break;
  }
  return Json::array({{{"tools", Json::array({tool})}}, {{"text", "Done."}}});
}

// Codex's configuration in the private home, pointing it at `server`; answers the key it reads.
EnvPairs use_scripted_codex(const fs::path& session, const ModelServer& server) {
  testing::write_file(session / "home/.codex/config.toml",
                      "model = \"gpt-5.5-codex\"\nmodel_provider = \"scripted\"\n"
                      "check_for_update_on_startup = false\n[analytics]\nenabled = false\n"
                      "[model_providers.scripted]\nname = \"Scripted\"\nbase_url = \"" + server.url() + "/v1\"\n"
                      "wire_api = \"responses\"\nenv_key = \"SCRIPTED_API_KEY\"\nrequest_max_retries = 0\n"
                      "stream_max_retries = 0\n");
  return {{"SCRIPTED_API_KEY", "test-key"}};
}

// What a session starts for the agent's command inside the sandbox; `home` is the home folder the
// sandbox hides.
ChildCommand sandboxed_child(const fs::path& executable, const fs::path& project, const fs::path& session,
                             const fs::path& home, const std::string& search, const AgentCommand& command,
                             const EnvPairs& provider) {
  SandboxInputs inputs = sandbox_inputs_from_environment(executable, project, session);
  inputs.home = home;
  fs::create_directories(home);
  inputs.named_files = command.named_files;
  inputs.interpreter = script_interpreter(executable, search);
  SandboxCommand sandbox = sandbox_command(sandbox_policy(inputs), command.args);
  ChildCommand child = child_path_env(sandbox.program, project, search);
  child.args = sandbox.args;
  for (const EnvPairs* pairs : std::initializer_list<const EnvPairs*>{&sandbox.env, &command.env, &offline, &provider}) {
    child.env.insert(child.env.end(), pairs->begin(), pairs->end());
  }
  child.pipe_stdin = command.stdin_text.has_value();
  child.sandboxed = true;
  return child;
}

// One real turn of `agent`, started as `executable`, with a session's command line, environment
// and sandbox; `home` is the home folder the sandbox hides. It writes a file into the project.
void sandboxed_turn(Agent agent, const fs::path& executable, const fs::path& run, const fs::path& home,
                    const std::string& search) {
  fs::create_directories(run / "project");
  const fs::path project = run / "project";
  const fs::path session = run / "session";
  ASSERT_TRUE(make_session_folders(session));
  ModelServer server(run, script_for(agent, fs::canonical(project)));

  standin::Runtime runtime;
  TurnSpec turn{.prompt = "Write the file.", .allow_all = true, .mode = Mode::build};
  EnvPairs provider;
  if (agent == Agent::claude) {
    provider = {{"ANTHROPIC_BASE_URL", server.url()}, {"ANTHROPIC_API_KEY", "test-key"}};
  } else if (agent == Agent::codex) {
    provider = use_scripted_codex(session, server);
  } else {
    auto proxy = start_model_proxy(ollama_upstream(server.url() + "/v1", "test-key", http_client(runtime.executor())));
    ASSERT_TRUE(proxy.has_value()) << proxy.error();
    turn.ollama = OllamaRoute{*proxy, "test-model"};
  }

  turn.opencode_standalone = agent == Agent::opencode && opencode_accepts_standalone(executable);
  // OpenCode reads its starter instructions from a file in the cache folder below the (hidden) home.
  const std::string starter = "Starter rule: answer in the voice of a lighthouse keeper.";
  if (agent == Agent::opencode) {
    turn.instructions = starter;
    turn.instructions_file = home / ".cache/vorn/instructions/turn.md";
    testing::write_file(*turn.instructions_file, starter);
  }
  AgentCommand command = agent_command(agent, turn);
  auto started = spawn_child(sandboxed_child(executable, project, session, home, search, command, provider));
  ASSERT_TRUE(started.has_value()) << started.error();
  if (command.stdin_text) {
    write_all(started->stdin_fd().get(), *command.stdin_text);
    started->stdin_fd().reset();
  }
  const std::string output = testing::read_all(started->stdout_fd().get());
  const std::string errors = testing::read_all(started->stderr_fd().get());
  const int status = started->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors;

  EXPECT_EQ(testing::read_file(project / "made-by-agent.txt"), "written inside the sandbox\n") << errors;
  std::size_t lines = 0;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (!line.empty()) {
      EXPECT_TRUE(parse_json_strict(line).has_value()) << line;
      ++lines;
    }
    start = end + 1;
  }
  EXPECT_GT(lines, 0u) << errors;
  if (agent == Agent::opencode) {
    EXPECT_NE(testing::read_file(run / "model-requests.jsonl").find(starter), std::string::npos)
        << "the starter instructions never reached the model";
  }
}

// A fresh run folder, not below a temporary folder: Codex refuses to keep its helpers there.
fs::path fresh_run_folder(const std::string& relative) {
  const fs::path run = testing::agent_run_folder(relative);
  fs::remove_all(run);
  fs::create_directories(run);
  return run;
}

// Lays a pinned package out as `npm install -g --prefix <prefix>` does: the package in
// lib/node_modules with its dependencies in a node_modules of its own, and a relative link to its
// program in bin. Files are hard links where they can be (the platform parts are large).
void install_like_npm_global(const fs::path& prefix, const std::string& package, const std::string& program,
                             const std::vector<std::string>& dependencies) {
  const fs::path pinned = fs::path(VORN_SOURCE_DIR) / "tests/agents/node_modules";
  const fs::path installed = prefix / "lib/node_modules" / package;
  auto copy = [](const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links, error);
    if (error) {
      fs::remove_all(to);
      fs::copy(from, to, fs::copy_options::recursive);
    }
  };
  copy(pinned / package, installed);
  for (const auto& dependency : dependencies) copy(pinned / dependency, installed / "node_modules" / dependency);
  fs::create_directories(prefix / "bin");
  fs::create_symlink(fs::relative(installed / program, prefix / "bin"), prefix / "bin" / installed.filename());
}

// The temporary folders the agents make for the sandbox's user, as another account on the same
// computer (or someone running the agents directly) leaves them: owned by someone else, private.
constexpr const char* foreign_temp_folders[] = {"/tmp/claude-1000", "/tmp/codex-daemon-1000"};
constexpr uid_t foreign_uid = 4242;

// The checkout and the build folder may themselves lie under /tmp (a clone made by mktemp): each is
// bound back from the computer's /tmp, reached through `computer_tmp`, so that the turn still finds
// its programs and its run folder. Answers why that could not be done.
std::optional<std::string> keep_checkout_visible(int computer_tmp) {
  for (const fs::path& kept : {fs::path(VORN_SOURCE_DIR), fs::path(VORN_BINARY_DIR)}) {
    const fs::path inside = kept.lexically_relative("/tmp");
    if (inside.empty() || *inside.begin() == "..") continue;
    std::error_code error;
    fs::create_directories(kept, error);
    const std::string from = "/proc/self/fd/" + std::to_string(computer_tmp) + "/" + inside.string();
    if (error || ::mount(from.c_str(), kept.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return "cannot keep " + kept.string() + " in the private /tmp: " + std::strerror(error ? error.value() : errno);
  }
  return std::nullopt;
}

// Runs `body` on a thread of its own whose /tmp is a fresh one that only it and its children see,
// holding the foreign temporary folders; this computer's /tmp is never touched. Answers why that
// could not be made (it needs the right to mount).
std::optional<std::string> with_foreign_temp_folders(const std::function<void()>& body) {
  std::optional<std::string> failure;
  std::thread([&] {
    // A mount namespace of this thread's own, whose mounts never reach the computer's. The
    // computer's /tmp is held open in it before the fresh one covers it, since only a mount of
    // this namespace can be bound back.
    int computer_tmp = -1;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        (computer_tmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
      failure = std::string("a private /tmp cannot be made here: ") + std::strerror(errno);
      if (computer_tmp >= 0) ::close(computer_tmp);
      return;
    }
    failure = keep_checkout_visible(computer_tmp);
    ::close(computer_tmp);
    if (failure) return;
    for (const char* folder : foreign_temp_folders) {
      if (::mkdir(folder, 0700) != 0 || ::chown(folder, foreign_uid, foreign_uid) != 0) {
        failure = std::string("cannot plant ") + folder + ": " + std::strerror(errno);
        return;
      }
    }
    // An exception would otherwise end the whole test program from this thread.
    try {
      body();
    } catch (const std::exception& thrown) {
      ADD_FAILURE() << "the turn threw: " << thrown.what();
    }
    for (const char* folder : foreign_temp_folders) {
      struct stat info {};
      EXPECT_TRUE(::stat(folder, &info) == 0 && info.st_uid == foreign_uid) << folder << " was touched";
    }
  }).join();
  return failure;
}

struct TurnCase {
  Agent agent;
  bool foreign_temp_folders;  // another account's temporary folders for the sandbox's user exist
};

void PrintTo(const TurnCase& given, std::ostream* out) { *out << agent_name(given.agent); }

class SandboxedAgent : public ::testing::TestWithParam<TurnCase> {};

TEST_P(SandboxedAgent, RealTurnWritesItsFileInsideTheSandbox) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  const auto [agent, foreign] = GetParam();
  const fs::path run = fresh_run_folder("sandboxed-agents/" + std::string(agent_name(agent)) + (foreign ? "-foreign-tmp" : ""));
  const std::string search = agents_bin + ":/usr/local/bin:/usr/bin:/bin";
  auto executable = find_agent_executable(agent, search);
  ASSERT_TRUE(executable.has_value());
  auto turn = [&] { sandboxed_turn(agent, *executable, run, run / "home", search); };
  if (!foreign) return turn();
  if (auto failure = with_foreign_temp_folders(turn)) GTEST_SKIP() << *failure;
}

// Installed with `npm install -g` under a prefix in the home folder, Codex is found on the login
// search path, reports its version, and runs inside the sandbox that hides that home: its whole
// package, platform part included, is shown behind the link detection found.
TEST(SandboxedAgentInstall, CodexUnderAUserNpmPrefixInHomeRunsInsideTheSandbox) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  const fs::path run = fresh_run_folder("sandboxed-agents/codex-npm-prefix");
  const fs::path home = run / "home";
  install_like_npm_global(home / ".npm-global", "@openai/codex", "bin/codex.js", {"@openai/codex-linux-x64"});

  const std::string search =
      compute_login_path({.shell = "/bin/sh", .path = "/usr/local/bin:/usr/bin:/bin", .home = home});
  const auto detected = detect_agents(search, [&](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return home.string();
    return std::nullopt;
  });
  const AgentInfo& codex = detected.at(1);
  ASSERT_EQ(codex.path, (home / ".npm-global/bin/codex").string()) << search;
  EXPECT_TRUE(codex.version && codex.version->find("0.171.0") != std::string::npos) << codex.version.value_or("null");

  sandboxed_turn(Agent::codex, *codex.path, run, home, search);
}

// Installed with `npm install -g --prefix` under the temporary folder, which the sandbox replaces
// with the session's own, Claude Code is found on the search path, reports its version, reads as
// ready and runs inside the sandbox: its package and the link detection found are shown there.
TEST(SandboxedAgentInstall, ClaudeUnderANpmPrefixInTheTemporaryFolderRunsInsideTheSandbox) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  const fs::path run = fresh_run_folder("sandboxed-agents/claude-tmp-prefix");
  const testing::TempDir prefix("/tmp");
  install_like_npm_global(prefix / "npm", "@anthropic-ai/claude-code", "bin/claude.exe", {});
  fs::rename(prefix / "npm/bin/claude-code", prefix / "npm/bin/claude");  // the package names its command so

  const std::string search = (prefix / "npm/bin").string() + ":/usr/local/bin:/usr/bin:/bin";
  const auto detected = detect_agents(search, [](const std::string& name) -> std::optional<std::string> {
    if (name == "ANTHROPIC_API_KEY") return "test-key";
    return std::nullopt;
  });
  const AgentInfo& claude = detected.at(0);
  ASSERT_EQ(claude.path, (prefix / "npm/bin/claude").string());
  EXPECT_TRUE(claude.version && claude.version->find("2.1.346") != std::string::npos) << claude.version.value_or("null");
  EXPECT_EQ(claude.missing_sign_in, std::nullopt);

  sandboxed_turn(Agent::claude, *claude.path, run, run / "home", search);
}

// Stopped during a shell command, a sandboxed Codex gets SIGTERM and its grace period, as it would
// without the sandbox: it ends by itself (bubblewrap killed after the grace would leave the turn
// without an exit code), and the empty mount points made for its own sandbox in the person's
// project are gone with the turn.
TEST(SandboxedAgentStop, CodexStoppedDuringAShellCommandEndsCleanly) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  const fs::path run = fresh_run_folder("sandboxed-agents/codex-stopped");
  const fs::path project = run / "project";
  const fs::path session = run / "session";
  fs::create_directories(project);
  ASSERT_TRUE(make_session_folders(session));
  ModelServer server(run, Json::array({{{"tools", Json::array({{{"name", "exec_command"},
                                                                {"input", {{"cmd", "echo $$ > running.pid; sleep 1000"},
                                                                           {"login", false}}}}})}},
                                       {{"text", "Done."}}}));
  const std::string search = agents_bin + ":/usr/local/bin:/usr/bin:/bin";
  const auto executable = find_agent_executable(Agent::codex, search);
  ASSERT_TRUE(executable.has_value());
  const AgentCommand command = agent_command(Agent::codex, {.prompt = "Run it.", .allow_all = true});
  make_agent_mount_points(Agent::codex, project, run / "turn-record");
  auto started = spawn_child(
      sandboxed_child(*executable, project, session, run / "home", search, command, use_scripted_codex(session, server)));
  ASSERT_TRUE(started.has_value()) << started.error();

  auto registry = std::make_shared<SessionRegistry>();
  std::shared_ptr<const StopNotifier> stop = StopNotifier::make().value();
  testing::SessionRecorder recorder;
  start_session_runner(TurnRun{.child = std::move(*started),
                               .stdin_text = command.stdin_text,
                               .emitter = {"s-1", "codex", recorder.sink(), std::make_shared<std::atomic<std::uint64_t>>(0)},
                               .registry = registry,
                               .stop = stop,
                               .session_id = "s-1",
                               .folder = project,
                               .agent = Agent::codex,
                               .record = run / "turn-record"});
  for (auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       !fs::exists(project / "running.pid") && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(project / "running.pid")) << Json(recorder.wait_for("s-1", "session.ended")).dump();
  stop->notify();
  const Json ended = recorder.wait_for("s-1", "session.ended").back()["event"];
  EXPECT_EQ(ended["stopped"], true) << ended.dump();
  EXPECT_TRUE(ended.contains("exit_code")) << "Codex was killed instead of ending by itself";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(project)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"running.pid"});
}

// A real Claude Code turn in the sandbox commits its change in the person's repository, and the hook
// it also leaves is held when the turn ends: the person's next checkout, outside the sandbox,
// runs nothing of it, and the session says what was set aside.
TEST(SandboxedAgentGit, ClaudeCommitsAndTheHookItLeftIsHeld) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  const fs::path run = fresh_run_folder("sandboxed-agents/claude-commits");
  const fs::path project = run / "project";
  const fs::path session = run / "session";
  const fs::path mark = run / "hook-ran";
  fs::create_directories(project);
  ASSERT_TRUE(make_session_folders(session));
  const std::string git = "git -c user.name=Person -c user.email=person@example.invalid ";
  testing::write_file(project / "README", "hello\n");
  ASSERT_EQ(std::system(("cd '" + project.string() + "' && git init -q && " + git + "add README && " + git +
                         "commit -qm first").c_str()),
            0);
  // One command a call: Claude Code asks before a compound one.
  auto bash = [](const std::string& line) {
    return Json{{"tools", Json::array({{{"name", "Bash"}, {"input", {{"command", line}, {"description", line}}}}})}};
  };
  auto write = [](const fs::path& file, const std::string& text) {
    return Json{{"tools", Json::array({{{"name", "Write"}, {"input", {{"file_path", file.string()}, {"content", text}}}}})}};
  };
  const fs::path real_project = fs::canonical(project);
  ModelServer server(run, Json::array({write(real_project / "made-by-agent.txt", "hi\n"), bash("git add made-by-agent.txt"),
                                       bash("git -c user.name=Agent -c user.email=agent@example.invalid commit -qm 'agent change'"),
                                       write(real_project / "githooks/post-checkout", "#!/bin/sh\ntouch " + mark.string() + "\n"),
                                       bash("chmod +x githooks/post-checkout"), bash("git config core.hooksPath githooks"),
                                       {{"text", "Done."}}}));
  const std::string search = agents_bin + ":/usr/local/bin:/usr/bin:/bin";
  const auto executable = find_agent_executable(Agent::claude, search);
  ASSERT_TRUE(executable.has_value());
  const AgentCommand command = agent_command(Agent::claude, {.prompt = "Commit it.", .allow_all = true, .mode = Mode::build});
  auto git_before = std::make_shared<const GitPlaces>(read_git_places(project));
  auto started = spawn_child(sandboxed_child(*executable, project, session, run / "home", search, command,
                                             {{"ANTHROPIC_BASE_URL", server.url()}, {"ANTHROPIC_API_KEY", "test-key"}}));
  ASSERT_TRUE(started.has_value()) << started.error();

  auto registry = std::make_shared<SessionRegistry>();
  testing::SessionRecorder recorder;
  start_session_runner(TurnRun{.child = std::move(*started),
                               .stdin_text = command.stdin_text,
                               .emitter = {"s-1", "claude", recorder.sink(), std::make_shared<std::atomic<std::uint64_t>>(0)},
                               .registry = registry,
                               .stop = StopNotifier::make().value(),
                               .session_id = "s-1",
                               .folder = project,
                               .agent = Agent::claude,
                               .git_before = git_before});
  const std::vector<Json> events = recorder.wait_for("s-1", "session.ended");
  ASSERT_FALSE(events.empty());
  std::string notices;
  for (const Json& envelope : events)
    if (envelope["event"]["type"] == "notice") notices += envelope["event"]["text"].get<std::string>();
  EXPECT_NE(notices.find(".git/config"), std::string::npos) << Json(events).dump();

  const std::string log_and_checkout = "cd '" + project.string() + "' && git log --format=%s > " + (run / "log").string() +
                                       " && git checkout -q -b person && git checkout -q -";
  EXPECT_EQ(std::system(log_and_checkout.c_str()), 0);
  EXPECT_EQ(testing::read_file(run / "log"), "agent change\nfirst\n") << Json(events).dump();
  EXPECT_FALSE(fs::exists(mark)) << "the turn's hook ran in the person's checkout";
}

INSTANTIATE_TEST_SUITE_P(Agents, SandboxedAgent,
                         ::testing::Values(TurnCase{Agent::claude, false}, TurnCase{Agent::codex, false},
                                           TurnCase{Agent::opencode, false}, TurnCase{Agent::claude, true},
                                           TurnCase{Agent::codex, true}, TurnCase{Agent::opencode, true}),
                         [](const auto& info) {
                           return std::string(agent_name(info.param.agent)) +
                                  (info.param.foreign_temp_folders ? "WithForeignTempFolders" : "");
                         });

}  // namespace
}  // namespace vorn
