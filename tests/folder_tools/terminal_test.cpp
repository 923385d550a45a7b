#include "app/state_setup.hpp"
#include "workspace/terminal.hpp"
#include "workspace/terminal_tail.hpp"
#include "workspace/terminal_text.hpp"
#include "core/utf8.hpp"

#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "ground/app.hpp"
#include "ground/runtime.hpp"
#include "shell/page_account.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>

namespace vorn {
namespace {

using testing::TempDir;

// Processes of the group that are still running (an orphan stays a zombie until init reaps it).
int running_members(pid_t group) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = testing::read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, process_group = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &process_group) == 3 &&
        process_group == group && state != 'Z')
      ++count;
  }
  return count;
}

// A port nothing listens on now.
int free_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket);
  return ntohs(address.sin_port);
}

// Whether a server on the port answers a request with 200: a server whose request log can no
// longer be written answers none, though it still accepts connections.
bool serves(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(static_cast<std::uint16_t>(port))};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    if (::write(socket, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char piece[256];
      for (ssize_t got; (got = ::read(socket, piece, sizeof piece)) > 0;) answer.append(piece, static_cast<std::size_t>(got));
    }
  }
  ::close(socket);
  return answer.starts_with("HTTP/1.0 200");
}

// A socket listening on the port, so that a server started on it fails.
int listening_on(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(static_cast<std::uint16_t>(port))};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(socket, 1), 0);
  return socket;
}

char process_state(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 ? stat[close + 2] : '?';
}

// The processes other than `pid` that hold its standard output or error, with how many of the two each holds.
std::map<pid_t, int> output_holders(pid_t pid) {
  std::error_code error;
  std::set<std::filesystem::path> pipes;
  for (const char* fd : {"1", "2"}) {
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd, error);
    if (!error && target.string().starts_with("pipe:")) pipes.insert(target);
  }
  std::map<pid_t, int> holders;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const pid_t other = std::atoi(process.path().filename().c_str());
    if (other <= 0 || other == pid) continue;
    std::set<std::filesystem::path> held;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
      auto target = std::filesystem::read_symlink(fd.path(), error);
      if (!error && pipes.contains(target)) held.insert(target);
    }
    if (!held.empty()) holders[other] = static_cast<int>(held.size());
  }
  return holders;
}

bool alive(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// A running application whose events reach a page recorded here instead of a window: one that named
// Ada's account, and takes what is held for an account as the window does (shell/page_account.hpp).
class Terminal : public ::testing::Test {
 protected:
  Terminal() {
    (void)page.name(ada);
    app.attach_shell(
        nullptr, [this](std::string_view, std::string_view event, const Json& payload) { record(event, payload, {}); },
        [this](std::string_view, std::string_view event, const Json& payload, std::function<void()> taken,
               const std::optional<std::string>& owner) {
          record(event, payload, owner);
          std::unique_lock hold(lock);
          if (!window_slow) {
            hold.unlock();
            if (taken) taken();
            return;
          }
          untaken.push_back(std::move(taken));
        });
    AppStateInputs inputs;
    inputs.data_dir = dir / "data";
    inputs.cache_dir = dir / "cache";
    inputs.settings.folders = {{"f-1", (dir / "project").string(), "project"}};
    std::filesystem::create_directories(dir / "project");
    app.manage(make_app_state(std::move(inputs)));
  }
  ~Terminal() override {
    let_the_window_take();
    runtime.stop();
  }

  void record(std::string_view event, const Json& payload, const std::optional<std::string>& owner) {
    std::lock_guard hold(lock);
    if (event == "terminal-event") sent.push_back(payload);
    if (event == "terminal-event" && page.may_take(owner)) {
      events.push_back(payload);
      reached_account.push_back(page.present());
    }
    arrived.notify_all();
  }
  // Another document takes the window, serving `account` (none when empty).
  void new_page(const std::string& account) {
    std::lock_guard hold(lock);
    page.new_document();
    if (!account.empty()) (void)page.name(account);
  }
  // The page takes what it was sent, and from now on takes each event as it comes.
  void let_the_window_take() {
    std::vector<std::function<void()>> taken;
    {
      std::lock_guard hold(lock);
      window_slow = false;
      taken.swap(untaken);
    }
    for (auto& take : taken)
      if (take) take();
  }
  // Everything shown of the terminal on its stream, in order.
  std::string shown(const std::string& id, std::string_view stream) {
    std::lock_guard hold(lock);
    std::string text;
    for (const auto& e : events)
      if (e["term_id"] == id && e["type"] == "output" && e["stream"] == stream) text += e["data"].get<std::string>();
    return text;
  }
  // What the native side sent of the command, to whichever page.
  std::string sent_text(const std::string& id) {
    std::lock_guard hold(lock);
    std::string text;
    for (const auto& e : sent)
      if (e["term_id"] == id && e["type"] == "output") text += e["data"].get<std::string>();
    return text;
  }
  bool sent_exit(const std::string& id) {
    std::lock_guard hold(lock);
    return std::ranges::any_of(sent, [&](const Json& e) { return e["term_id"] == id && e["type"] == "exit"; });
  }
  // What the terminal showed before its exit and after it, its streams together.
  std::pair<std::string, std::string> shown_around_exit(const std::string& id) {
    std::lock_guard hold(lock);
    std::pair<std::string, std::string> shown;
    bool exited = false;
    for (const auto& e : events) {
      if (e["term_id"] != id) continue;
      if (e["type"] == "exit") exited = true;
      else (exited ? shown.second : shown.first) += e["data"].get<std::string>();
    }
    return shown;
  }
  std::string start(const std::string& command, std::string_view account = ada) {
    auto id = start_terminal_command(app, app.state()->terminals, dir / "project", "f", command, "/bin/sh", {}, account);
    EXPECT_TRUE(id) << id.error();
    std::lock_guard hold(lock);
    if (id) starter[*id] = account;
    return id.value_or("");
  }
  // Every event of the terminal up to and including its exit.
  std::vector<Json> until_exit(const std::string& id) {
    std::unique_lock hold(lock);
    auto exited = [&] {
      return std::ranges::any_of(events, [&](const Json& e) { return e["term_id"] == id && e["type"] == "exit"; });
    };
    EXPECT_TRUE(arrived.wait_for(hold, std::chrono::seconds(60), exited));
    std::vector<Json> mine;
    for (const auto& e : events) {
      if (e["term_id"] != id) continue;
      mine.push_back(e);
      if (e["type"] == "exit") break;  // what the command left may print on below it
    }
    return mine;
  }
  std::optional<Json> first_output(const std::string& id) {
    std::unique_lock hold(lock);
    std::optional<Json> found;
    arrived.wait_for(hold, std::chrono::seconds(60), [&] {
      for (const auto& e : events)
        if (e["term_id"] == id && e["type"] == "output") found = e;
      return found.has_value();
    });
    return found;
  }
  Json list(const std::string& account = ada) {
    CommandContext ctx{app, app.state(), "terminal_list", "main", {}, account};
    return terminal_list(ctx).value();
  }
  bool stop(const std::string& id, const std::string& account = ada) {
    CommandContext ctx{app, app.state(), "terminal_stop", "main", {}, account};
    ctx.args.add("termId", id);
    return terminal_stop(ctx).value() == true;
  }

  static inline const std::string ada = "https://vorn.example u1";

  TempDir dir;
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  Runtime runtime{2, 2};
  App app{context, runtime, {}};
  std::mutex lock;
  std::condition_variable arrived;
  shell::PageAccount page;
  std::vector<Json> sent;  // what the native side sent, to whichever page
  std::map<std::string, std::string> starter;  // the account each command was started for
  std::vector<Json> events;  // what reached the page
  std::vector<std::string> reached_account;  // the account the page served when each reached it
  bool window_slow = false;  // the page takes nothing until told to
  std::vector<std::function<void()>> untaken;
};

TEST_F(Terminal, OutputArrivesInChunksThenOneExit) {
  const auto id = start("  head -c 20000 /dev/zero | tr '\\0' x; echo oops >&2; pwd >&2  ");
  EXPECT_EQ(id.size(), 36u);
  auto mine = until_exit(id);
  std::size_t stdout_bytes = 0, stdout_events = 0;
  std::string errors;
  for (const auto& e : mine) {
    if (e["type"] != "output") continue;
    const std::string data = e["data"];
    EXPECT_LE(data.size(), 8'192u);
    if (e["stream"] == "stdout") stdout_bytes += data.size(), ++stdout_events;
    if (e["stream"] == "stderr") errors += data;
  }
  EXPECT_EQ(stdout_bytes, 20'000u);
  EXPECT_GE(stdout_events, 3u);
  EXPECT_EQ(errors, "oops\n" + std::filesystem::canonical(dir / "project").string() + "\n");
  EXPECT_EQ(mine.back().dump(), R"({"type":"exit","term_id":")" + id + R"(","code":0,"stopped":false})");
  EXPECT_FALSE(stop(id));  // finished: no longer registered
}

// Text of characters of several bytes arrives as it was written, however the reads cut it, and a
// character cut by the end of the output is one mark.
TEST_F(Terminal, CharactersCutByReadsArriveWhole) {
  const auto id = start("python3 -c \"import sys; sys.stdout.buffer.write(b'\\xe4\\xb8\\xad' * 30000 + b'ok'); "
                        "sys.stdout.flush(); sys.stderr.buffer.write(b'end\\xe4\\xb8')\"");
  std::string out, err;
  for (const auto& e : until_exit(id)) {
    if (e["type"] != "output") continue;
    (e["stream"] == "stdout" ? out : err) += e["data"].get<std::string>();
  }
  std::string written;
  for (int i = 0; i < 30'000; ++i) written += "\xE4\xB8\xAD";
  EXPECT_EQ(out, written + "ok");
  EXPECT_EQ(err, "end\xEF\xBF\xBD");
}

// A command belongs to the account whose page ran it. For each kind of thing kept of it (its output
// while it runs, its exit, what a job it left prints after that, the listing, the stop) and each
// page that is not its account's (another person, the demo visit, the same id at another service,
// a page that named nobody): none of it reaches that page, while a page of its own account, loaded
// again, is handed all of it and may stop it.
TEST_F(Terminal, WhatACommandKeepsReachesOnlyItsAccount) {
  const std::vector<std::string> others = {"https://vorn.example u2", "demo u1", "https://other.example u1", ""};
  for (std::size_t n = 0; n < others.size(); ++n) {
    const std::string& other = others[n];
    SCOPED_TRACE("a page of '" + other + "'");
    const std::string mark = std::to_string(n);
    const auto wait_for = [&](const std::string& file) {
      return "while [ ! -e " + file + " ]; do sleep 0.05; done; ";
    };
    new_page(ada);
    const auto secret = start("echo A-SECRET-" + mark + "; " + wait_for("go-" + mark) + "echo A-LATE-" + mark + "; " +
                              wait_for("end-" + mark) + "(" + wait_for("left-" + mark) + "echo A-LEFT-" + mark + ") &");
    ASSERT_TRUE(first_output(secret));

    new_page(other);
    if (!other.empty()) {
      const auto own = start("echo OWN-" + mark, other);
      EXPECT_EQ(until_exit(own).front()["data"], "OWN-" + mark + "\n") << "the same account gets its own";
    }
    testing::write_file(dir / "project" / ("go-" + mark), "");
    ASSERT_TRUE(testing::eventually([&] { return sent_text(secret).contains("A-LATE-" + mark); }));
    EXPECT_EQ(list(other), Json::array());
    EXPECT_FALSE(stop(secret, other));

    // Its own account's next page is handed what the other page was not, and may stop it.
    new_page(ada);
    const Json listed = list(ada);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].dump().contains("A-LATE-" + mark)) << listed.dump();

    // Its exit and what its job prints below it reach no page of another account either.
    new_page(other);
    testing::write_file(dir / "project" / ("end-" + mark), "");
    ASSERT_TRUE(testing::eventually([&] { return sent_exit(secret); }));
    testing::write_file(dir / "project" / ("left-" + mark), "");
    ASSERT_TRUE(testing::eventually([&] { return sent_text(secret).contains("A-LEFT-" + mark); }));
    EXPECT_EQ(list(other), Json::array());
  }
  std::lock_guard hold(lock);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_FALSE(events[i].value("data", "").starts_with("A-LATE")) << events[i].dump();
    EXPECT_FALSE(events[i].value("data", "").starts_with("A-LEFT")) << events[i].dump();
    EXPECT_EQ(reached_account[i], starter.at(events[i]["term_id"].get<std::string>())) << events[i].dump();
  }
}

// Orders nobody listed: pages of random accounts (or of nobody) come and go while each runs, stops
// and lists commands. Whatever the order, an event reaches a page only while it serves the account
// the command was started for, a listing names only the asker's commands, and another's stop ends none.
TEST_F(Terminal, NoOrderOfPagesAndCommandsHandsOneAccountAnothers) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const std::vector<std::string> accounts = {ada, "https://vorn.example u2", "demo u1", "https://other.example u1", ""};
  std::string present = ada;
  std::vector<std::string> started;
  for (int step = 0; step < 80; ++step) {
    switch (pick(4)) {
      case 0:
        present = accounts[pick(accounts.size())];
        new_page(present);
        break;
      case 1:
        if (!present.empty()) {
          const std::string tag = "T" + std::to_string(step);
          started.push_back(start("for i in 1 2 3; do echo " + tag + "-$i; sleep 0.0" + std::to_string(pick(10)) + "; done"
                                  + (pick(2) ? "; (sleep 0.1; echo " + tag + "-left) &" : ""),
                                  present));
        }
        break;
      case 2:
        if (!started.empty()) {
          const std::string& id = started[pick(started.size())];
          const std::string owner = [&] { std::lock_guard hold(lock); return starter.at(id); }();
          if (owner != present) EXPECT_FALSE(stop(id, present)) << "step " << step;
          else (void)stop(id, present);
        }
        break;
      default:
        for (const auto& listed : list(present)) {
          std::lock_guard hold(lock);
          EXPECT_EQ(starter.at(listed["term_id"].get<std::string>()), present) << "step " << step;
        }
    }
  }
  for (const auto& id : started) {
    ASSERT_TRUE(testing::eventually([&] { return sent_exit(id); })) << id;
  }
  std::lock_guard hold(lock);
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_FALSE(reached_account[i].empty()) << events[i].dump();
    EXPECT_EQ(reached_account[i], starter.at(events[i]["term_id"].get<std::string>())) << events[i].dump();
  }
}

TEST_F(Terminal, ExitCodeAndEnvironment) {
  const auto id = start("echo \"$TERM $NO_COLOR $CI\"; exit 7");
  auto mine = until_exit(id);
  EXPECT_EQ(mine.front()["data"], "dumb 1 1\n");
  EXPECT_EQ(mine.back()["code"], 7);
}

TEST_F(Terminal, StopEndsTheWholeProcessGroup) {
  // The shell prints its own id, which is also its process group's, then waits on a child while
  // another runs in the background.
  const auto id = start("echo $$; sleep 300 & sleep 300");
  auto said = first_output(id);
  ASSERT_TRUE(said);
  const pid_t group = std::stoi(said->at("data").get<std::string>());
  ASSERT_GT(group, 1) << said->dump();
  EXPECT_TRUE(stop(id));
  EXPECT_TRUE(stop(id) || true);  // a second stop before the exit is harmless
  auto mine = until_exit(id);
  EXPECT_EQ(mine.back()["stopped"], true);
  EXPECT_TRUE(mine.back()["code"].is_null());
  EXPECT_EQ(running_members(group), 0);
  EXPECT_FALSE(stop(id));
}

TEST_F(Terminal, StopAllSignalsEveryCommand) {
  const auto first = start("sleep 300");
  const auto second = start("sleep 300");
  stop_all_terminals(*app.state());
  EXPECT_EQ(until_exit(first).back()["stopped"], true);
  EXPECT_EQ(until_exit(second).back()["stopped"], true);
}

// What a command leaves running is the person's: the command is done when its shell is, even while
// what it left holds its output, and a stop ends its process group alone. Every kind of daemon, its
// output redirected or not, its command ended before or still running, then stopped or quit.
TEST_F(Terminal, DaemonsLeftByACommandAreThePersons) {
  struct Kind {
    const char* name;
    const char* start;  // %s: the server's command line
    bool leaves_the_group;
  };
  // Each notes the daemon's id.
  const Kind kinds[] = {{"nohup", "nohup %s & echo $! > daemon.pid", false},
                        {"setsid", "setsid %s & echo $! > daemon.pid", true},
                        {"disown", "bash -c '%s & disown; echo $! > daemon.pid'", false},
                        {"background job", "%s & echo $! > daemon.pid", false}};
  for (const Kind& kind : kinds) {
    for (const bool redirected : {false, true}) {
      for (const bool still_running : {false, true}) {
        for (const bool quit : {false, true}) {
          SCOPED_TRACE(std::string(kind.name) + (redirected ? ", redirected" : "") +
                       (still_running ? ", still running" : ", ended before") + (quit ? ", quit" : ", stopped"));
          const int port = free_port();
          std::string server = "/usr/bin/python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1";
          if (redirected) server += " >server.log 2>&1";
          char line[512];
          std::snprintf(line, sizeof line, kind.start, server.c_str());
          const std::string command = std::string(line) + (still_running ? "; sleep 1000" : "");
          const std::filesystem::path noted = dir / "project" / "daemon.pid";
          std::filesystem::remove(noted);
          const auto id = start(command);
          if (!still_running) {
            // Its shell ended: the command ended, whatever still holds its output.
            EXPECT_EQ(until_exit(id).back()["stopped"], false);
            EXPECT_FALSE(stop(id));
          }
          ASSERT_TRUE(testing::eventually([&] { return serves(port); })) << "the server never served";
          // The shell notes the id after starting the server, so the server may answer first.
          std::string id_line;
          ASSERT_TRUE(testing::eventually([&] { return (id_line = testing::read_file(noted)).ends_with('\n'); }))
              << "the daemon's id was never noted";
          const pid_t daemon = std::stoi(id_line);
          if (quit) {
            stop_all_terminals(*app.state());
          } else if (still_running) {
            EXPECT_TRUE(stop(id));
          }
          EXPECT_EQ(until_exit(id).back()["stopped"], still_running);
          if (!still_running || kind.leaves_the_group) {
            EXPECT_TRUE(alive(daemon));
            EXPECT_TRUE(serves(port)) << "the person's server stopped serving";
          } else {
            EXPECT_TRUE(testing::eventually([&] { return !alive(daemon); })) << "a stop ends the command's group";
          }
          if (alive(daemon)) ::kill(daemon, SIGKILL);  // the test ends what it had the person start
        }
      }
    }
  }
  EXPECT_TRUE(app.state()->terminals->copy().empty());
}

// What a command leaves running still prints, below the command's exit, which comes as soon as its
// shell ended: a job started in the background, one under nohup, a server whose port is taken.
TEST_F(Terminal, WhatACommandLeftPrintsBelowItsExit) {
  const int taken_port = free_port();
  const int taken = listening_on(taken_port);
  struct Case {
    std::string command;
    std::string before_exit;
    std::string later;
    bool after_exit;  // else anywhere: it may come before the shell ended
  };
  // The jobs wait until the shell is gone (reaped), so their line can only come after the exit.
  const Case cases[] = {
      {"(while kill -0 $$ 2>/dev/null; do sleep 0.05; done; echo late) & echo early", "early\n", "late\n", true},
      {"nohup sh -c 'while kill -0 '$$' 2>/dev/null; do sleep 0.05; done; echo late' & echo early", "early\n", "late\n", true},
      {"/usr/bin/python3 -m http.server " + std::to_string(taken_port) + " --bind 127.0.0.1 &", "",
       "Address already in use", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto id = start(c.command);
    const auto until = until_exit(id);
    EXPECT_EQ(until.back()["code"], 0);
    const auto later_shown = [&] {
      const auto [before, after] = shown_around_exit(id);
      return (after + (c.after_exit ? "" : before)).find(c.later) != std::string::npos;
    };
    EXPECT_TRUE(testing::eventually(later_shown));
    if (c.after_exit) { EXPECT_EQ(shown_around_exit(id).first, c.before_exit); }
  }
  ::close(taken);
}

// A server left running shows its request log below the exit. One relay, not this application,
// holds what the server writes to, so that it can go on writing once the application is gone; the
// relay ends with the server. While the relay carries it, a page loaded again is handed the
// command with its exit in place and what came below it.
TEST_F(Terminal, WhatWasLeftIsReadThroughOneRelay) {
  const int port = free_port();
  const auto id = start("echo started; /usr/bin/python3 -m http.server " + std::to_string(port) +
                        " --bind 127.0.0.1 & echo $! > daemon.pid");
  EXPECT_EQ(until_exit(id).back()["code"], 0);
  ASSERT_TRUE(testing::eventually([&] { return serves(port); }));
  const pid_t daemon = std::stoi(testing::read_file(dir / "project" / "daemon.pid"));
  EXPECT_TRUE(testing::eventually([&] {
    return shown_around_exit(id).second.find("\"GET / HTTP/1.0\" 200") != std::string::npos;
  })) << "the request log is not shown";

  const Json handed = list();
  ASSERT_EQ(handed.size(), 1u) << handed.dump();
  EXPECT_EQ(handed[0]["term_id"], id);
  EXPECT_EQ(handed[0]["exit"], (Json{{"code", 0}, {"stopped", false}}));
  std::string before_exit, after_exit;
  bool exited = false;
  for (const auto& piece : handed[0]["output"]) {
    if (piece["stream"] == "exit") exited = true;
    else (exited ? after_exit : before_exit) += piece["data"].get<std::string>();
  }
  EXPECT_EQ(before_exit, "started\n");
  EXPECT_NE(after_exit.find("\"GET / HTTP/1.0\" 200"), std::string::npos) << after_exit;

  const auto holders = output_holders(daemon);
  ASSERT_EQ(holders.size(), 1u) << "processes besides the server hold its output";
  EXPECT_NE(holders.begin()->first, ::getpid());
  EXPECT_EQ(holders.begin()->second, 2) << "the relay holds both streams";
  const pid_t relay = holders.begin()->first;
  // Read while the server runs: the relay ends as soon as the server's output closes.
  EXPECT_TRUE(testing::read_file("/proc/" + std::to_string(relay) + "/cmdline").starts_with("vorn-desktop: output relay"))
      << "named for what it is";
  stop_all_terminals(*app.state());
  EXPECT_TRUE(serves(port)) << "the server stopped serving at Quit";
  ::kill(daemon, SIGKILL);
  EXPECT_TRUE(testing::eventually([&] { return !alive(relay); })) << "the relay outlived the server";
  EXPECT_TRUE(testing::eventually([&] { return list() == Json::array(); })) << "still handed once the relay ended";
}

// The command is read only as fast as the window takes its output: while the page takes nothing,
// `yes` is held once the chunks the page may have on its way were sent, and a stop still gets
// through; a page that takes gets it all.
TEST_F(Terminal, OutputWaitsForTheWindow) {
  {
    std::lock_guard hold(lock);
    window_slow = true;
  }
  const auto id = start("echo $$ >&2; exec yes");
  std::string said;
  ASSERT_TRUE(testing::eventually([&] { return (said = shown(id, "stderr")).ends_with('\n'); }));
  const pid_t yes = std::stoi(said);
  // Asleep, it is blocked on its full pipe.
  ASSERT_TRUE(testing::eventually([&] {
    return testing::read_file("/proc/" + std::to_string(yes) + "/comm") == "yes\n" && process_state(yes) == 'S';
  }));
  {
    std::lock_guard hold(lock);
    EXPECT_LE(events.size(), 33u) << "output was sent on while the window took none of it";
  }
  EXPECT_TRUE(stop(id));
  EXPECT_EQ(until_exit(id).back()["stopped"], true);

  let_the_window_take();
  const auto all = start("head -c 3000000 /dev/zero | tr '\\0' y");
  EXPECT_EQ(until_exit(all).back()["code"], 0);
  EXPECT_EQ(shown(all, "stdout"), std::string(3'000'000, 'y'));
}

// One reader takes both streams, as soon as either has something and whatever the page takes: with
// the page taking nothing once it has as much as it may on its way, what a program writes to its
// standard output and error in turn (each write once the one before was read) is shown in the order
// written, the streams together: lines in alternation, a traceback then the next command's line,
// and pieces of any length on streams drawn at random.
TEST_F(Terminal, OutputIsShownInTheOrderWritten) {
  const auto written_in_turn = testing::fixture("workspace/terminal/written_in_turn.py");
  const std::string filler(300'000, 'x');
  for (const std::string shape : {"alternating", "1", "2", "3"}) {
    SCOPED_TRACE(shape);
    {
      std::lock_guard hold(lock);
      window_slow = true;
    }
    const auto transcript = dir / ("written-" + shape);
    const auto id = start("head -c 300000 /dev/zero | tr '\\0' x; python3 " + written_in_turn.string() + " " +
                          transcript.string() + " " + shape + "; echo written > " + transcript.string() + ".done");
    // Written whole while the page took nothing: a read held back for the page would hold the writer.
    EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(transcript.string() + ".done"); }))
        << "the writer waits for a read";
    let_the_window_take();
    ASSERT_EQ(until_exit(id).back()["code"], 0);
    const std::string shown = shown_around_exit(id).first;
    const std::string expected = filler + testing::read_file(transcript);
    ASSERT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected) << "shown in another order";
  }
}

// A stop asks first: a command that cleans up on SIGTERM gets to.
TEST_F(Terminal, StopLetsACommandCleanUp) {
  const auto id = start("trap 'echo cleaned > cleaned.txt; exit 3' TERM; echo ready; while :; do sleep 0.1; done");
  ASSERT_TRUE(first_output(id));
  EXPECT_TRUE(stop(id));
  EXPECT_EQ(until_exit(id).back()["stopped"], true);
  EXPECT_EQ(testing::read_file(dir / "project" / "cleaned.txt"), "cleaned\n");
}

// A command that writes more than a pipe holds while it cleans up is read meanwhile: it gets to
// finish rather than wait on a full pipe until the kill.
TEST_F(Terminal, StopLetsACommandWriteWhileItCleansUp) {
  const auto id = start("trap 'head -c 300000 /dev/zero; echo cleaned > cleaned.txt; exit 3' TERM; echo ready; "
                        "while :; do sleep 0.1; done");
  ASSERT_TRUE(first_output(id));
  EXPECT_TRUE(stop(id));
  EXPECT_EQ(until_exit(id).back()["stopped"], true);
  EXPECT_EQ(testing::read_file(dir / "project" / "cleaned.txt"), "cleaned\n");
}

// A page loaded again while commands run is handed each with the output it was sent, numbered so
// that it can skip the events it already holds; one that ended is no longer handed.
TEST_F(Terminal, APageLoadedAgainIsHandedWhatRuns) {
  const auto id = start("seq 1 3; echo ready >&2; sleep 300");
  // The two streams are two pipes, read as each has something: which comes first is not told.
  const auto stream_sent = [&](const char* stream) {
    std::string text;
    for (const auto& e : events)
      if (e["term_id"] == id && e.value("stream", "") == stream) text += e["data"].get<std::string>();
    return text;
  };
  {
    std::unique_lock hold(lock);
    ASSERT_TRUE(arrived.wait_for(hold, std::chrono::seconds(60), [&] {
      return stream_sent("stdout") == "1\n2\n3\n" && stream_sent("stderr") == "ready\n";
    }));
  }
  const Json running = list();
  ASSERT_EQ(running.size(), 1u) << running.dump();
  const Json& entry = running[0];
  EXPECT_EQ(entry["term_id"], id);
  EXPECT_EQ(entry["folder_id"], "f");
  EXPECT_EQ(entry["command"], "seq 1 3; echo ready >&2; sleep 300");
  EXPECT_EQ(entry["left_out"], false);
  std::string handed, sent;
  std::uint64_t last_seq = 0;
  for (const auto& piece : entry["output"]) handed += piece["stream"].get<std::string>() + ":" + piece["data"].get<std::string>();
  {
    std::lock_guard hold(lock);
    for (const auto& e : events) {
      if (e["term_id"] != id) continue;
      EXPECT_EQ(e["seq"], last_seq + 1);
      last_seq = e["seq"];
      sent += e["stream"].get<std::string>() + ":" + e["data"].get<std::string>();
    }
  }
  EXPECT_EQ(entry["seq"], last_seq);
  EXPECT_EQ(handed, sent);
  std::string handed_out;
  for (const auto& piece : entry["output"])
    if (piece["stream"] == "stdout") handed_out += piece["data"].get<std::string>();
  EXPECT_EQ(handed_out, "1\n2\n3\n");
  EXPECT_TRUE(stop(id));
  EXPECT_EQ(until_exit(id).back()["stopped"], true);
  EXPECT_EQ(list(), Json::array());
}

// What is kept of a running command for a page loaded again is what the window keeps: its last
// lines, cut from the front, with what was left out counted.
// Text is sent as it came; each run of what is not text, whatever bytes it holds, as one mark.
TEST(TerminalText, EachRunOfWhatIsNotTextIsOneMark) {
  const std::string mark = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain line\n", "plain line\n"},
      {"\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\n", "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\n"},
      {"\ta\r\n\x1B[31mred\x1B[0m \x1B]0;title\x07", "\ta\r\n\x1B[31mred\x1B[0m \x1B]0;title\x07"},
      {std::string("a\0\0\0b", 5), "a" + mark + "b"},
      {std::string("a\xFF\xFE\0\x01\x02" "b", 7), "a" + mark + "b"},
      {"x\x7Fy\x08z\x0C", "x" + mark + "y" + mark + "z" + mark},
      {"\xC2\x80\xC2\x9F \xC2\xA0", mark + " \xC2\xA0"},
      {mark + mark + "\x01" + mark, mark},
      {"ab\xE4\xB8", "ab" + mark},
      {"", ""},
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(shown_output(bytes), shown) << ::testing::PrintToString(bytes);
  // Any bytes at all: text that reads back as itself, no control but the kept ones, no two marks together.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(static_cast<std::size_t>(random() % 300), '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() % 4 == 0 ? 'a' + random() % 26 : random() % 256);
    const std::string text = shown_output(bytes);
    ASSERT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(text.find(mark + mark), std::string::npos);
    for (const unsigned char byte : text)
      EXPECT_TRUE(byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r' || byte == 0x07 || byte == 0x1B) << int(byte);
    EXPECT_EQ(shown_output(text), text);
  }
}

TEST(TerminalTail, KeepsTheLastLinesAsTheWindowDoes) {
  struct Piece {
    const char* stream;
    std::string data;
  };
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    std::string kept;
    std::size_t left_out_lines;
    bool left_out;
  };
  const std::string lines_1_to_9 = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
  const Case cases[] = {
      {"short output is kept whole", {{"stdout", "a\nb\n"}}, "stdout:a\nb\n", 0, false},
      {"only the last lines are kept", {{"stdout", lines_1_to_9}}, "stdout:5\n6\n7\n8\n9\n", 4, true},
      {"lines are cut across pieces and streams",
       {{"stdout", "1\n2\n3\n"}, {"stderr", "4\n"}, {"stdout", "5\n6\n"}, {"stdout", "7\n"}},
       "stdout:3\nstderr:4\nstdout:5\n6\n7\n", 2, true},
      {"a line longer than the room is cut inside", {{"stdout", std::string(30, 'y')}}, "stdout:" + std::string(20, 'y'), 0, true},
      {"a cut never splits a character", {{"stdout", "\xC3\xA9" + std::string(19, 'y')}}, "stdout:" + std::string(19, 'y'), 0, true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    TerminalTail tail{.limits = {.lines = 5, .bytes = 20}};
    std::uint64_t seq = 0;
    for (const auto& piece : one.pieces) EXPECT_EQ(keep_output(tail, piece.stream, piece.data), ++seq);
    std::string kept;
    std::size_t lines = 0, bytes = 0;
    for (const auto& piece : tail.pieces) {
      kept += piece.stream + ":" + piece.data;
      lines += piece.lines;
      bytes += piece.data.size();
    }
    EXPECT_EQ(kept, one.kept);
    EXPECT_EQ(tail.left_out_lines, one.left_out_lines);
    EXPECT_EQ(tail.left_out, one.left_out);
    EXPECT_EQ(tail.lines, lines);
    EXPECT_EQ(tail.bytes, bytes);
    EXPECT_LE(tail.lines, 5u);
    EXPECT_LE(tail.bytes, 20u);
    EXPECT_EQ(tail_json(tail, "t")["seq"], seq);
  }
}

TEST_F(Terminal, Refusals) {
  auto terminals = app.state()->terminals;
  EXPECT_EQ(start_terminal_command(app, terminals, dir / "project", "f", " \t\n ", "/bin/sh").error(), "type a command");
  auto gone = start_terminal_command(app, terminals, dir / "gone", "f", "true", "/bin/sh");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("couldn't start the shell: ")) << gone.error();
  EXPECT_FALSE(stop("not-a-terminal"));
  EXPECT_TRUE(terminals->copy().empty());
}

}  // namespace
}  // namespace vorn
