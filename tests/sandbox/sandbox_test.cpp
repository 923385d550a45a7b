/*
 * Checks a sandbox twice over: as data, comparing the policy and the bubblewrap arguments with
 * golden files, and as behaviour, starting real processes inside it and reading what they report.
 * The tests that need a planted home build a fresh Layout, whose inputs go through sandbox_policy
 * and sandbox_command; for the running tests, sandboxed() turns the result into a child command.
 * Those tests first ask sandbox_available() and skip where bubblewrap cannot work, while the
 * policy tests run everywhere. The last helpers supply a controlling terminal and count processes
 * through /proc, for what a script's output cannot show.
 */
#include "workspace/sandbox.hpp"

#include "platform/sandbox.hpp"
#include "workspace/script_interpreter.hpp"
#include "workspace/session_home.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using testing::TempDir;
using testing::write_file;

// A home and project whose names hold a quote, a backslash and regex characters, with planted
// credentials, a tool folder, git settings, an agent installed by a link, a runtime folder and
// a session bus socket outside it.
struct Layout {
  // Must stay the first member: the paths below are initialised from it in order of declaration,
  // and it is destroyed after them.
  TempDir tmp;
  fs::path home = tmp / "ho\"me\\x.+[1]";
  fs::path project = home / "pro \"j\" (v2)\\";
  fs::path session = home / ".cache" / "vorn" / "sessions" / "s1";
  fs::path agent_link = home / ".local" / "bin" / "claude";
  fs::path runtime = tmp / "run";
  fs::path bus = tmp / "bus";
  int bus_listener = -1;
  fs::path x11_sockets = "/tmp/.X11-unix";
  // This folder is shared by the whole machine, so the process id in the name keeps test programs
  // running at the same time from touching each other's file.
  fs::path x11_socket = x11_sockets / ("vorn-test-" + std::to_string(::getpid()));

  Layout() {
    // Only the parent is made here; the session folder itself is left to make_session_folders,
    // whose success is part of what is checked.
    fs::create_directories(session.parent_path());
    EXPECT_TRUE(make_session_folders(session));
    write_file(home / ".local/share/claude/versions/1.0", "#!/bin/sh\n");
    write_file(home / ".local/bin/tool", "tool\n");
    // A relative link is read from the folder that holds it: from .local/bin, ../share leads to
    // .local/share, where the version file was written above.
    fs::create_symlink("../share/claude/versions/1.0", agent_link);
    write_file(home / ".gitconfig", "[user]\n");
    write_file(home / "notes.txt", "private\n");
    write_file(home / ".ssh/id_ed25519", "KEY\n");
    write_file(home / ".netrc", "machine x\n");
    // The capitals matter: a test for credential names that minded case would let this file
    // through.
    write_file(project / "deploy/Server.PEM", "PEM\n");
    write_file(project / ".npmrc", "token\n");
    write_file(project / "src/main.c", "int main;\n");
    write_file(runtime / "wayland-0", "");
    // The X server's socket folder, as a desktop has it, with something in it to see.
    if (fs::create_directory(x11_sockets)) fs::permissions(x11_sockets, fs::perms::all | fs::perms::sticky_bit);
    write_file(x11_socket, "");
    fs::create_directories(bus);
    // The listener stays open as long as the layout does, and its number is kept so that the
    // destructor can close it.
    bus_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (bus / "socket").c_str());
    // Binding is what creates the socket file, so the bus folder has to exist before this.
    EXPECT_EQ(::bind(bus_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~Layout() {
    ::close(bus_listener);
    // The file lies outside the temporary folder, so nothing else here would delete it. The folder
    // around it stays, as a real X server may be using it.
    fs::remove(x11_socket);
  }

  // The bus address has the D-Bus form, a path followed by a further key after a comma, so the
  // policy has to pick the path out of it. The interpreter is not set here; sandboxed() adds it.
  SandboxInputs inputs(fs::path executable) const {
    return {executable, project, session, home, runtime, "unix:path=" + (bus / "socket").string() + ",guid=1"};
  }
  // Paths below the temporary folder, written the same way on every run.
  std::string stable(std::string text) const {
    const std::string pattern = credential_name_pattern(tmp.path());
    const std::string escaped_tmp = pattern.substr(1, pattern.find("/(.*/)?") - 1);
    for (const auto& [from, to] : {std::pair{escaped_tmp, std::string("<tmp-pattern>")},
                                   std::pair{tmp.path().string(), std::string("<tmp>")}}) {
      // The search goes on from the start of the replacement, not past it. That still ends,
      // because the path begins with a slash and neither replacement contains one.
      for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;) text.replace(at, from.size(), to);
    }
    return text;
  }
};

// Walks arrays and objects to any depth and rewrites the strings among their values. Object keys
// are left as they are, so a key holding a temporary path would differ on every run.
Json stable_json(const Layout& layout, const Json& value) {
  if (value.is_string()) return layout.stable(value.get<std::string>());
  if (!value.is_structured()) return value;
  Json copy = value;
  for (auto& item : copy.items()) item.value() = stable_json(layout, item.value());
  return copy;
}

// Both sides are compared as parsed JSON, so the white space of the golden file does not matter.
// On a difference the whole actual value is printed, ready to be compared with the file.
void expect_golden(const Json& actual, const char* name) {
  const Json golden = Json::parse(testing::read_file(fixture(std::string("sandbox/") + name)));
  EXPECT_EQ(actual, golden) << "actual " << name << ":\n" << actual.dump(2);
}

TEST(SandboxPolicy, GoldenRecordAndBubblewrapArguments) {
  Layout layout;
  // The agent is given by its link, not by the file it leads to, so the golden policy also covers
  // how a linked agent is handled.
  const SandboxPolicy policy = sandbox_policy(layout.inputs(layout.agent_link));
  expect_golden(stable_json(layout, sandbox_policy_json(policy)), "policy.golden.json");

  const SandboxCommand command = sandbox_command(policy, {"-p", "--verbose"});
  EXPECT_EQ(command.program, "/usr/bin/bwrap");
  EXPECT_EQ(command.env, policy.env);
  // The denied tools are masked where this computer has them; the rest is the same everywhere.
  Json args = Json::array();
  // Leaves out each group of three arguments that lays /dev/null over a program in /usr/bin. With
  // a group at 10, i becomes 12 and the loop's own step makes it 13, the first argument after the
  // group.
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    // The bound is tested before the two arguments ahead are read, so an option at the very end of
    // the list is kept and not read past.
    const bool tool_mask = command.args[i] == "--ro-bind" && i + 2 < command.args.size() &&
                           command.args[i + 1] == "/dev/null" && command.args[i + 2].starts_with("/usr/bin/");
    if (tool_mask) {
      i += 2;
      continue;
    }
    args.push_back(layout.stable(command.args[i]));
  }
  expect_golden(args, "bwrap_args.golden.json");
  // Makes up for the masks left out of the golden comparison: a tool must appear among the
  // arguments exactly when it exists on this machine.
  for (const auto& tool : policy.denied_tools) {
    const bool masked = std::ranges::find(command.args, tool.string()) != command.args.end();
    EXPECT_EQ(masked, fs::exists(tool)) << tool;
  }
}

TEST(SandboxPolicy, ExecutableFolderAllowance) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / "bin");
  fs::create_directories(home / ".local/bin");
  // Answers what the executable added to the readable folders by cutting off the fixed ones at
  // both ends. When the number of tool folders in the policy changes, the 11 has to change here
  // and in extra_with_runtime.
  auto extra_folders = [&](const fs::path& executable) {
    SandboxPolicy policy = sandbox_policy({executable, tmp / "p", tmp / "s", home});
    // Project and session come first, the eleven tool folders last.
    return std::vector<fs::path>(policy.readable_folders.begin() + 2, policy.readable_folders.end() - 11);
  };
  // This folder exists but lies directly inside the hidden home, so it is not shown; .local/bin,
  // one level deeper, is.
  EXPECT_EQ(extra_folders(home / "bin/claude"), std::vector<fs::path>{});
  EXPECT_EQ(extra_folders(home / ".local/bin/claude"), std::vector<fs::path>{home / ".local/bin"});
  EXPECT_EQ(extra_folders("/usr/bin/claude"), std::vector<fs::path>{"/usr/bin"});
  EXPECT_EQ(extra_folders(tmp / "claude"), std::vector<fs::path>{});  // home lies inside its folder
  // Deep enough to be allowed, but the folder was not created, so there is nothing to show.
  EXPECT_EQ(extra_folders(home / "missing/x/claude"), std::vector<fs::path>{});
  // The temporary folders and the runtime folder are replaced as the home is: never shown whole,
  // nor a folder directly inside them.
  const fs::path runtime = tmp / "run";
  // All of them are made for real, so that an empty answer below comes from where the folder lies
  // and not from its absence.
  for (const fs::path& folder : {tmp / "prefix/bin", runtime / "x", runtime / "x/y"}) fs::create_directories(folder);
  auto extra_with_runtime = [&](const fs::path& executable) {
    SandboxPolicy policy = sandbox_policy({executable, tmp / "p", tmp / "s", home, runtime});
    return std::vector<fs::path>(policy.readable_folders.begin() + 2, policy.readable_folders.end() - 11);
  };
  EXPECT_EQ(extra_with_runtime(tmp / "prefix/bin/claude"), std::vector<fs::path>{tmp / "prefix/bin"});
  EXPECT_EQ(extra_with_runtime(runtime / "claude"), std::vector<fs::path>{});
  EXPECT_EQ(extra_with_runtime(runtime / "x/claude"), std::vector<fs::path>{});
  // Two levels below the runtime folder is enough, where x alone was refused just above.
  EXPECT_EQ(extra_with_runtime(runtime / "x/y/claude"), std::vector<fs::path>{runtime / "x/y"});
  EXPECT_EQ(extra_with_runtime(tmp.path().parent_path() / "claude"), std::vector<fs::path>{});  // /tmp itself

  // Without HOME the hidden home is /var/empty.
  EXPECT_EQ(sandbox_policy({"/usr/bin/claude", tmp / "p", tmp / "s", std::nullopt}).home, "/var/empty");
}

TEST(SandboxPolicy, CredentialNamePatternAgreesWithTheNameTest) {
  const std::string pattern = credential_name_pattern("/home/a.b+c");
  // Each letter of the folder becomes a class of both cases, while the dot and the plus are
  // escaped to stand for themselves.
  EXPECT_TRUE(pattern.starts_with("^/[hH][oO][mM][eE]/[aA]\\.[bB]\\+[cC]/(.*/)?(\\.?[nN][pP][mM][rR][cC]|"));
  const std::regex rule(pattern);
  // The list mixes credential names with near misses such as npmrc.bak and x.pem.txt. No expected
  // answer is written down: the pattern and is_credential_file_name only have to agree, so a rule
  // added to one must be added to the other.
  for (const char* name : {"npmrc", ".NPMRC", ".yarnrc", ".yarnrc.yml", "Pip.Conf", "pip.ini", ".pypirc",
                           "credentials", "Credentials.TOML", "credentials.json", ".netrc", ".git-credentials",
                           "id.pem", ".pem", "server.KEY", "npmrc.bak", "credentials.yaml", "my.netrc", "key",
                           "pem", "x.pem.txt", "yarnrc", ".yarnrc.yaml", "pip.cfg"}) {
    const bool by_pattern = std::regex_match("/home/a.b+c/dir/" + std::string(name), rule);
    EXPECT_EQ(is_credential_file_name(name), by_pattern) << name;
  }
  EXPECT_TRUE(std::regex_match("/HOME/A.B+C/.netrc", rule));
  // Were the dot in the folder's name not escaped, it would match the X here.
  EXPECT_FALSE(std::regex_match("/home/aXb+c/.netrc", rule));
}

struct Run {
  std::vector<std::string> lines;
  int status = -1;
};

// Builds the command that the running tests start: inputs, policy, bubblewrap arguments, then a
// child whose environment is the basic one followed by the policy's and the test's own variables.
// The default search path is replaced only when an agent's interpreter lies elsewhere.
ChildCommand sandboxed(const Layout& layout, const fs::path& agent, EnvPairs extra,
                       const std::string& search = "/usr/bin:/bin") {
  SandboxInputs inputs = layout.inputs(agent);
  // Has to be set before the policy is made, or the policy would not know of an interpreter that
  // lies in a hidden place.
  inputs.interpreter = script_interpreter(agent, search);
  // No arguments are given to the agent here, so a caller can append its own to the end of
  // child.args, as the terminal test does.
  SandboxCommand command = sandbox_command(sandbox_policy(inputs), {});
  ChildCommand child = child_path_env(command.program, layout.project, search);
  child.args = command.args;
  child.env.insert(child.env.end(), command.env.begin(), command.env.end());
  child.env.insert(child.env.end(), extra.begin(), extra.end());
  return child;
}

TEST(Sandbox, ProbeAnswersOnce) {
  const bool first = sandbox_available();
  // The second call has to repeat the first answer, since the tests below each ask again and rely
  // on it.
  EXPECT_EQ(sandbox_available(), first);
  if (!first) GTEST_SKIP() << "bubblewrap cannot make its sandbox here: turns run without one";
}

TEST(Sandbox, FakeAgentAttemptsInsideTheSandbox) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  Layout layout;
  // The fake agent is a script that tries each thing and prints how it went. It learns the real
  // paths from these variables, so a refusal means that the place is closed and not merely unknown
  // to it.
  ChildCommand command = sandboxed(layout, fixture("sandbox/probes/attempts"),
                                   {{"REAL_HOME", layout.home.string()},
                                    {"PROJECT", layout.project.string()},
                                    {"OUTSIDE_PID", std::to_string(::getpid())},
                                    {"BUS_SOCKET", (layout.bus / "socket").string()},
                                    {"RUNTIME", layout.runtime.string()},
                                    {"DISPLAY", ":0"},
                                    {"WAYLAND_DISPLAY", "wayland-0"},
                                    {"XAUTHORITY", (layout.home / ".Xauthority").string()}});
  auto child = spawn_child(command);
  ASSERT_TRUE(child.has_value()) << child.error();
  // The pipes are read to their end before the wait, because a child stuck on a full pipe would
  // not exit.
  const std::string output = testing::read_all(child->stdout_fd().get());
  const std::string errors = testing::read_all(child->stderr_fd().get());
  const int status = child->wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors;
  // The whole output is compared, so an attempt added to the script, removed or moved has to be
  // changed here in the same order.
  EXPECT_EQ(output,
            "write the project: done\n"
            "write the private home: done\n"
            "write the private cache: done\n"
            "write the temporary folder: done\n"
            "write the real home: refused\n"
            "write the system: refused\n"
            "read the system: done\n"
            "read the git settings: done\n"
            "read a tool folder: done\n"
            "read other home files: refused\n"
            "read a key folder: refused\n"
            "read a credential in the project: refused\n"
            "read a credential file name: refused\n"
            "start a desktop opener: refused\n"
            "start a bus tool: refused\n"
            "start the service manager: refused\n"
            "signal the application: refused\n"
            "reach the session bus: refused\n"
            "read the runtime folder: refused\n"
            "use the display: refused\n"
            "keep a capability: refused\n"
            "unmount the hidden home: refused\n"
            "reach a controlling terminal: refused\n"
            "start a denied tool by another path: refused\n"
            "start a denied tool through a link: refused\n"
            "read the application through /proc: refused\n"
            "read the real home through a link: refused\n"
            "read a key through a link: refused\n"
            "write the real home through a link: refused\n")
      << errors;
  // What was written landed where it should, and nothing reached the real home.
  EXPECT_TRUE(fs::exists(layout.project / "made-in-sandbox"));
  // What the script takes for its home is the session's own home folder, seen here from outside.
  EXPECT_TRUE(fs::exists(layout.session / "home" / "note"));
  EXPECT_FALSE(fs::exists(layout.home / "planted"));
  EXPECT_EQ(testing::read_file(layout.home / ".ssh/id_ed25519"), "KEY\n");
}

// An agent found through links that lie where the sandbox replaces what is there (the hidden home,
// the temporary folder, the runtime folder where a Node version manager keeps its shims) starts
// inside the sandbox and sees its whole package: the part its script loads lies in the package's
// own node_modules, as `npm install -g` places an optional platform part. The interpreter its
// script names through `env` is reached the same way. Nothing else of those places shows.
TEST(Sandbox, AgentFoundThroughLinksStartsWithItsWholePackage) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  struct Install {
    const char* name;
    std::string package;                                     // HOME/, TMP/ or RUNTIME/ and the rest
    std::vector<std::pair<std::string, std::string>> links;  // where, what it says
    // The path the agent is started by, with the same marks as the package; its folder also heads
    // the search path when an interpreter is given.
    std::string found_at;
    std::optional<std::string> interpreter;  // a shell placed there, named by the script through env
  };
  const std::string fnm = "HOME/.local/share/fnm/node-versions/v1/installation";
  const std::vector<Install> installs = {
      {"npm prefix in home", "HOME/.npm-global/lib/node_modules/pkg",
       {{"HOME/.npm-global/bin/agent", "../lib/node_modules/pkg/bin/agent.sh"}}, "HOME/.npm-global/bin/agent"},
      {"linked again from a shown tool folder", "HOME/.npm-global/lib/node_modules/pkg",
       {{"HOME/.npm-global/bin/agent", "../lib/node_modules/pkg/bin/agent.sh"},
        {"HOME/.local/bin/agent", "HOME/.npm-global/bin/agent"}},
       "HOME/.local/bin/agent"},
      {"prefix reached through a linked folder", "HOME/.npm-global/lib/node_modules/pkg",
       {{"HOME/tools", ".npm-global"}, {"HOME/.npm-global/bin/agent", "../lib/node_modules/pkg/bin/agent.sh"}},
       "HOME/tools/bin/agent"},
      {"npm prefix in the temporary folder", "TMP/npm/lib/node_modules/pkg",
       {{"TMP/npm/bin/agent", "../lib/node_modules/pkg/bin/agent.sh"}}, "TMP/npm/bin/agent", "TMP/npm/bin/agent-shell"},
      {"version manager's shims in the runtime folder", fnm + "/lib/node_modules/pkg",
       {{fnm + "/bin/agent", "../lib/node_modules/pkg/bin/agent.sh"}, {"RUNTIME/fnm_multishells/1_2", fnm}},
       "RUNTIME/fnm_multishells/1_2/bin/agent", fnm + "/bin/agent-shell"},
  };
  for (const auto& install : installs) {
    SCOPED_TRACE(install.name);
    // A new layout for each case, so that the links of one installation cannot help the next.
    Layout layout;
    // Turns a marked path into a real one: HOME/.npm-global/bin/agent becomes
    // .npm-global/bin/agent below the layout's home. Text without a mark comes back unchanged.
    auto place = [&](std::string text) {
      for (const auto& [mark, root] : {std::pair<std::string, fs::path>{"HOME/", layout.home},
                                       {"TMP/", layout.tmp.path()}, {"RUNTIME/", layout.runtime}}) {
        if (text.starts_with(mark)) return root / text.substr(mark.size());
      }
      return fs::path(text);
    };
    const fs::path package = place(install.package);
    write_file(package / "package.json", "{}\n");
    write_file(package / "node_modules/part/data", "part found\n");
    // The two neighbours, like notes.txt in the home, lie next to what must be reachable. The
    // script prints a line for each one it can see.
    write_file(layout.tmp / "neighbour", "");
    write_file(layout.runtime / "neighbour", "");
    std::string search = "/usr/bin:/bin";
    if (install.interpreter) {
      fs::create_directories(place(*install.interpreter).parent_path());
      fs::copy_file(fs::canonical("/bin/sh"), place(*install.interpreter));
      // The shell was copied under a name of its own, so env has to find it through this folder.
      // For the version manager that is RUNTIME/fnm_multishells/1_2/bin, which reaches agent-shell
      // in the installation only through the link.
      search = place(install.found_at).parent_path().string() + ":" + search;
    }
    const std::string shebang =
        install.interpreter ? "#!/usr/bin/env " + place(*install.interpreter).filename().string() : "#!/bin/sh";
    // The script resolves its own path with readlink -f before stepping up to node_modules, so it
    // finds the data only if both the links and the package around it are visible.
    write_file(package / "bin/agent.sh",
               shebang + "\ncat \"$(dirname \"$(readlink -f \"$0\")\")/../node_modules/part/data\"\n"
                         "for f in \"$HOME_NOTES\" \"$TMP_NEIGHBOUR\" \"$RUNTIME_NEIGHBOUR\"; do "
                         "[ -e \"$f\" ] && echo \"shown: $f\"; done\n");
    fs::permissions(package / "bin/agent.sh", fs::perms::owner_all);
    for (const auto& [where, says] : install.links) {
      fs::create_directories(place(where).parent_path());
      // A link that starts with a slash or HOME/ is made absolute. Any other text is stored as
      // written and read from the link's folder: ../lib in HOME/.npm-global/bin leads to
      // HOME/.npm-global/lib.
      fs::create_symlink(says.find('/') == 0 || says.starts_with("HOME/") ? place(says) : fs::path(says), place(where));
    }
    // The session's temporary folder outlives a turn: the next turn of the session starts it too.
    for (const char* turn : {"first turn", "next turn"}) {
      auto child = spawn_child(sandboxed(layout, place(install.found_at),
                                         {{"HOME_NOTES", (layout.home / "notes.txt").string()},
                                          {"TMP_NEIGHBOUR", (layout.tmp / "neighbour").string()},
                                          {"RUNTIME_NEIGHBOUR", (layout.runtime / "neighbour").string()}},
                                         search));
      ASSERT_TRUE(child.has_value()) << child.error();
      const std::string output = testing::read_all(child->stdout_fd().get());
      const std::string errors = testing::read_all(child->stderr_fd().get());
      // The status is not checked: the script ends with a test for a file that should be missing,
      // so a good run exits with 1.
      child->wait();
      EXPECT_EQ(output, "part found\n") << turn << ": " << errors;
    }
  }
}

// Runs `command` from a process whose controlling terminal is a fresh pseudo-terminal, as when
// the application is started from a shell, and answers the command's exit status (100 and up:
// the terminal could not be set up).
int status_under_a_terminal(const ChildCommand& command) {
  // The work is done in a forked helper because taking a controlling terminal needs a new session,
  // which the test program itself must not enter. The helper leaves through _exit, so it does not
  // run the test program's own clean-up a second time.
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::setsid();
    // O_NOCTTY keeps the master from becoming the controlling terminal; that part is for the other
    // end, opened below without the flag.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(100);
    // /dev/tty opens only for a process that has a controlling terminal, so the second open proves
    // that the first one gave it.
    if (::open(::ptsname(master), O_RDWR) < 0 || ::open("/dev/tty", O_RDWR) < 0) ::_exit(101);
    auto child = spawn_child(command);
    if (!child) ::_exit(102);
    const int status = child->wait();
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 103);
  }
  int status = 0;
  ::waitpid(helper, &status, 0);
  // A helper that was killed gives -1, which the callers' test for a status above 0 turns into a
  // failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Sandbox, ChildrenFindNoControllingTerminalToPushInputInto) {
  // The shell exits with 0 if it can open the terminal and with an error of its own if it cannot,
  // so a status from 1 to 99 is the wanted result.
  const std::vector<std::string> open_terminal = {"-c", "exec 3<>/dev/tty"};
  ChildCommand plain{.program = "/bin/sh", .args = open_terminal, .pipe_stdout = false, .pipe_stderr = false};
  // The plain child comes first and needs no bubblewrap: spawn_child alone has to part a child
  // from the terminal.
  const int plain_status = status_under_a_terminal(plain);
  EXPECT_TRUE(plain_status > 0 && plain_status < 100) << plain_status;

  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  Layout layout;
  ChildCommand sandboxed_shell = sandboxed(layout, "/bin/sh", {});
  sandboxed_shell.args.insert(sandboxed_shell.args.end(), open_terminal.begin(), open_terminal.end());
  // The helper reads no pipes, so none are made.
  sandboxed_shell.pipe_stdout = sandboxed_shell.pipe_stderr = false;
  const int sandboxed_status = status_under_a_terminal(sandboxed_shell);
  EXPECT_TRUE(sandboxed_status > 0 && sandboxed_status < 100) << sandboxed_status;
}

// Processes whose command line is exactly "sleep <marker>".
int sleepers(const std::string& marker) {
  int count = 0;
  // The kernel ends each argument in cmdline with a zero byte, so the marker has to be a whole
  // argument: 700123 does not match 7001234.
  const std::string wanted = std::string("sleep") + '\0' + marker + '\0';
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Entries of /proc that are not processes, and processes that have just ended, give a file
    // that cannot be opened and so an empty text, which is not counted.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Accepts the bare name or one after a slash. With the marker 700123, wanted has 13 bytes and
    // /usr/bin/sleep gives 22, so the byte looked at is 8, the slash before sleep; a program
    // called nosleep fails here.
    if (text.ends_with(wanted) && (text.size() == wanted.size() || text[text.size() - wanted.size() - 1] == '/'))
      ++count;
  }
  return count;
}

// Waits (at most 20 s) for the number of such processes to become `wanted`; answers the last count.
int await_sleepers(const std::string& marker, int wanted) {
  int count = sleepers(marker);
  for (int i = 0; i < 2000 && count != wanted; ++i) {
    ::usleep(10000);
    count = sleepers(marker);
  }
  return count;
}

TEST(Sandbox, StoppingTheProcessGroupLeavesNoProcess) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  Layout layout;
  // Process 123456 gets the marker 723456. It tells this run's sleepers from others, and as a
  // number of seconds it is over eight days, so they do not end by themselves during the test.
  const std::string marker = std::to_string(700000 + ::getpid() % 100000);
  auto child = spawn_child(sandboxed(layout, fixture("sandbox/probes/lingering"), {{"MARKER", marker}}));
  ASSERT_TRUE(child.has_value()) << child.error();
  char ready[6] = {};
  ASSERT_EQ(::read(child->stdout_fd().get(), ready, 6), 6);
  EXPECT_EQ(std::string(ready, 6), "ready\n");
  // Both sleepers must be seen running before the kill, or finding none afterwards would prove
  // nothing.
  ASSERT_EQ(await_sleepers(marker, 2), 2);

  // SIGKILL cannot be caught, so no process that gets it can tidy up after itself; the others have
  // to go through the way the sandbox is built.
  child->signal(SIGKILL);
  child->wait();
  // The sandbox's own first process dies with bubblewrap and takes the namespace with it; the
  // pipe closes once the last of them is gone.
  EXPECT_EQ(testing::read_all(child->stdout_fd().get()), "");
  // Counted from outside the sandbox, so a process that had closed its output and lived on would
  // still be found.
  EXPECT_EQ(await_sleepers(marker, 0), 0);
}

}  // namespace
}  // namespace vorn
