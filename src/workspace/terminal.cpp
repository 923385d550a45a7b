#include "workspace/terminal.hpp"

#include "core/ids.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/events.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"
#include "platform/child_process.hpp"
#include "platform/folder_waits.hpp"
#include "platform/process_table.hpp"
#include "workspace/login_path.hpp"
#include "workspace/session_runner.hpp"
#include "workspace/terminal_tail.hpp"
#include "workspace/turn_end.hpp"
#include "workspace/turn_processes.hpp"
#include "core/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace vorn {

namespace asio = boost::asio;

namespace {

constexpr std::size_t chunk_size = 8'192;

// A command's output is read only while fewer than this many of its chunks are on their way to the
// page: one that prints faster than the window shows it waits, as in a terminal, instead of piling
// its output up here and in the page.
constexpr int chunks_in_flight = 4;

// One running command; everything but the child is touched only on its strand.
struct TerminalRun : std::enable_shared_from_this<TerminalRun> {
  TerminalRun(asio::any_io_executor executor, std::string id, std::filesystem::path record, Child child,
              std::shared_ptr<Locked<TerminalTail>> shown, std::shared_ptr<RelayedTerminals> relayed)
      : id(std::move(id)), record(std::move(record)), strand(asio::make_strand(executor)),
        out(strand, child.stdout_fd().release()), err(strand, child.stderr_fd().release()), child(std::move(child)),
        shown(std::move(shown)), relayed(std::move(relayed)) {}
  std::string id;
  std::filesystem::path record;  // names the command while its shell runs (turn_processes.hpp); none when empty
  asio::strand<asio::any_io_executor> strand;
  asio::posix::stream_descriptor out, err;
  asio::posix::stream_descriptor ended{strand};  // the shell's pidfd, readable once it ended; closed without one
  Child child;
  std::shared_ptr<Locked<TerminalTail>> shown;
  std::shared_ptr<RelayedTerminals> relayed;  // where the command is listed while the relay carries what it left
  bool stopped = false;
  int in_flight = 0;  // chunks sent that the page has not taken yet
  // Never expires: each chunk the page takes cancels the waits on it.
  asio::steady_timer window_took{strand, asio::steady_timer::time_point::max()};
};

std::string asking_account(const CommandContext& ctx) { return ctx.args.optional_text("account").value_or(""); }

bool belongs_to(Locked<TerminalTail>& shown, const std::string& account) {
  return shown.with([&](const TerminalTail& tail) { return tail.account == account; });
}

void emit_terminal_event(const App& app, Json event) { emit(app, "terminal-event", std::move(event)); }

template <class Fn>
auto on_blocking_pool(App& app, Fn work) -> asio::awaitable<decltype(work())> {
  co_return co_await asio::co_spawn(
      app.runtime().blocking(), [&]() -> asio::awaitable<decltype(work())> { co_return work(); }, asio::use_awaitable);
}

asio::awaitable<void> until_the_window_takes_more(TerminalRun& run) {
  while (run.in_flight >= chunks_in_flight && !run.stopped) {
    co_await run.window_took.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Each output event is numbered, so that a page handed the kept tail skips the events it holds.
void emit_output(const App& app, TerminalRun& run, std::string_view name, std::string_view data) {
  ++run.in_flight;
  std::string text = utf8_lossy(data);
  const std::uint64_t seq = run.shown->with([&](TerminalTail& tail) { return keep_output(tail, name, text); });
  emit_then(app, "terminal-event",
            Json{{"type", "output"}, {"term_id", run.id}, {"stream", name}, {"data", std::move(text)}, {"seq", seq}},
            [weak = run.weak_from_this()] {
              auto live = weak.lock();
              if (!live) return;
              asio::post(live->strand, [live] {
                --live->in_flight;
                live->window_took.cancel();
              });
            });
}

void close_stream(asio::posix::stream_descriptor& stream) {
  boost::system::error_code ignored;
  stream.close(ignored);
}

// Forwards a stream until it ends or the command is stopped. Room in the window comes before the
// read, so a wait given up loses nothing.
asio::awaitable<void> forward_output(const App& app, TerminalRun& run, asio::posix::stream_descriptor& stream,
                                     std::string_view name) {
  std::array<char, chunk_size> buffer;
  while (!run.stopped && stream.is_open()) {
    co_await until_the_window_takes_more(run);
    if (run.stopped || !stream.is_open()) co_return;
    auto [error, got] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) co_return;
    if (error || got == 0) co_return close_stream(stream);
    if (run.stopped) co_return;  // output after a stop is discarded
    emit_output(app, run, name, std::string_view(buffer.data(), got));
  }
}

asio::awaitable<void> forward_both(const App& app, TerminalRun& run) {
  using namespace asio::experimental::awaitable_operators;
  co_await (forward_output(app, run, run.out, "stdout") && forward_output(app, run, run.err, "stderr"));
}

// Until the shell ended or a stop came, without a thread: a command may close its output and go
// on, waiting for ever on a folder whose mount hangs.
asio::awaitable<void> await_end(TerminalRun& run) {
  co_await run.ended.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
}

// The command is done when the shell the person ran is: what it left running then, even when that
// holds the output, is the person's. Output is forwarded meanwhile.
asio::awaitable<void> forward_until_the_shell_ends(const App& app, TerminalRun& run) {
  using namespace asio::experimental::awaitable_operators;
  if (!run.ended.is_open()) {
    co_await forward_both(app, run);  // without a pidfd, the end of the output stands for the shell's
    co_return;
  }
  co_await (forward_both(app, run) || await_end(run));
  if (!run.stopped) co_await await_end(run);  // the output ended first
}

// Most of what is read of a stream, without waiting, once its shell ended: a daemon left writing
// could fill it for ever, and the exit must not wait for that.
constexpr std::size_t last_output_limit = 16 * chunk_size;

// Reads what a stream holds once the shell ended, so that what the shell printed comes before its
// exit; shown unless the command was stopped. Answers whether something the command left still
// holds the stream open.
asio::awaitable<bool> take_what_is_there(const App& app, TerminalRun& run, asio::posix::stream_descriptor& stream,
                                         std::string_view name) {
  if (!stream.is_open()) co_return false;
  boost::system::error_code error;
  stream.non_blocking(true, error);
  if (error) co_return false;
  std::array<char, chunk_size> buffer;
  for (std::size_t taken = 0; taken < last_output_limit;) {
    if (!run.stopped) co_await until_the_window_takes_more(run);
    const std::size_t got = stream.read_some(asio::buffer(buffer), error);
    if (error == asio::error::would_block || error == asio::error::try_again) break;
    if (error || got == 0) {
      close_stream(stream);
      co_return false;
    }
    if (!run.stopped) emit_output(app, run, name, std::string_view(buffer.data(), got));
    taken += got;
  }
  stream.non_blocking(false, error);
  co_return true;
}

// What a command left may write to its output for as long as it runs, after this application is
// gone too: a pipe whose reader went would end it (SIGPIPE) or fail its writes (a server's request
// log). So once its shell ended, the streams it still holds go to one relay, in a session of its
// own, that passes what arrives on to this application for as long as it reads, then drops it (after
// Quit, a crash or kill -9 alike), and ends when the last writer of the last stream does. Its parent
// leaves at once, so nothing of it is this application's child. Each argument is a stream the relay
// reads, with the descriptor it passes that stream on to after a colon, or none to drop it. Perl is
// part of every Debian system.
constexpr std::string_view relay_script = R"PL(
$SIG{PIPE} = 'IGNORE';
defined(my $parent = fork) or exit 1;
exit 0 if $parent;
my (@held, %onto);
for (@ARGV) {
  my ($from, $to) = split /:/;
  open(my $in, '<&=', $from) or die;
  push @held, $in;
  open($onto{fileno $in}, '>&=', $to) or die if defined $to;
}
sub pass {
  my ($in) = @_;
  my $got = sysread($in, my $data, 65536);
  if (!$got) {
    close(delete $onto{fileno $in}) if $onto{fileno $in};
    return 0;
  }
  while (length $data and my $out = $onto{fileno $in}) {
    my $put = syswrite($out, $data);
    if (!defined $put) { delete $onto{fileno $in}; last; }
    substr($data, 0, $put) = '';
  }
  return 1;
}
while (@held) {
  my $ready = '';
  vec($ready, fileno($_), 1) = 1 for @held;
  next if select($ready, undef, undef, undef) <= 0;
  @held = grep { !vec($ready, fileno($_), 1) || pass($_) } @held;
}
)PL";

// Hands the streams still open to the relay; with `shown`, answers the ends this application reads
// in their place (standard output's, then standard error's; empty where a stream had ended).
std::array<OwnedFd, 2> hand_over_output(TerminalRun& run, bool shown) {
  ChildCommand relay;
  relay.program = "/usr/bin/perl";
  relay.cwd = "/";
  relay.pipe_stdout = false;
  relay.pipe_stderr = false;
  relay.inherit_environment = false;  // it lives on: nothing of this application's
  relay.env = {{"PATH", "/usr/bin:/bin"}};
  relay.args = {"-e", std::string(relay_script)};
  std::vector<OwnedFd> passed;
  // Above every descriptor number the relay is given.
  const auto pass = [&](int fd) {
    passed.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
    relay.passed_fds.push_back(passed.back().get());
    return passed.back() ? std::to_string(2 + relay.passed_fds.size()) : std::string();
  };
  std::array<OwnedFd, 2> ours;
  std::array streams{&run.out, &run.err};
  for (std::size_t index = 0; index < streams.size(); ++index) {
    if (!streams[index]->is_open()) continue;
    std::string argument = pass(streams[index]->native_handle());
    if (argument.empty()) return {};
    // The relay blocks: the flag belongs to the pipe's shared open end, which this side made non-blocking.
    ::fcntl(passed.back().get(), F_SETFL, ::fcntl(passed.back().get(), F_GETFL) & ~O_NONBLOCK);
    int ends[2];
    if (shown && ::pipe2(ends, O_CLOEXEC) == 0) {
      ours[index] = OwnedFd(ends[0]);
      const OwnedFd into(ends[1]);
      const std::string onto = pass(into.get());
      if (onto.empty()) return {};
      argument += ":" + onto;
    }
    relay.args.push_back(argument);
  }
  if (passed.empty()) return {};
  if (auto started = spawn_child(relay)) {
    started->wait();  // the relay lives on without it
    return ours;
  }
  return {};
}

void close_both(TerminalRun& run) {
  close_stream(run.out);
  close_stream(run.err);
}

// A stop is the command's process group's, all of it: what stays in the group once the shell ended
// (deaf to SIGTERM) is killed when the grace is over. What the command moved out of it is the person's.
void stop_command_group(Child& shell) {
  const auto grace_over = std::chrono::steady_clock::now() + stop_grace;
  stop_process_group(shell);
  // The group keeps its id, which no new process can take, while any member is left; an ended
  // member waits for whoever adopted it to reap it, and counts for nothing.
  const auto members_running = [group = shell.pid()] {
    return std::ranges::any_of(process_table(), [&](const ProcessStat& p) { return p.group == group && p.state != 'Z'; });
  };
  while (members_running()) {
    if (std::chrono::steady_clock::now() >= grace_over) {
      ::kill(-shell.pid(), SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

asio::awaitable<void> terminal_run_task(App& app, std::shared_ptr<TerminalRegistry> terminals,
                                        std::shared_ptr<TerminalRun> run) {
  co_await forward_until_the_shell_ends(app, *run);
  run->ended.close();
  const bool stopped = run->stopped;
  if (stopped) co_await on_blocking_pool(app, [&] { return (stop_command_group(run->child), true); });
  bool held = false;
  for (auto [stream, name] : {std::pair{&run->out, "stdout"}, std::pair{&run->err, "stderr"}}) {
    held = co_await take_what_is_there(app, *run, *stream, name) || held;
  }
  // What the command left is shown below its exit as it prints, unless the command was stopped.
  if (held) {
    auto relayed = co_await on_blocking_pool(app, [&] { return hand_over_output(*run, !stopped); });
    close_both(*run);
    if (relayed[0]) run->out.assign(relayed[0].release());
    if (relayed[1]) run->err.assign(relayed[1].release());
  }
  const int status = co_await on_blocking_pool(app, [&] {
    const int ended = run->child.wait();
    // What the command leaves now that its shell ended is the person's: no later start ends it.
    if (!run->record.empty()) end_turn_record(run->record);
    return ended;
  });
  const Json code = WIFEXITED(status) ? Json(WEXITSTATUS(status)) : Json(nullptr);
  run->shown->with([&](TerminalTail& tail) { keep_exit(tail, code, stopped); });
  // Listed as relayed before it leaves the running, so that a page listing meanwhile finds it.
  const bool relayed = run->out.is_open() || run->err.is_open();
  if (relayed) run->relayed->with([&](auto& map) { map.insert_or_assign(run->id, RelayedTerminal{run->shown}); });
  terminals->with([&](auto& map) { map.erase(run->id); });
  emit_terminal_event(app, Json{{"type", "exit"}, {"term_id", run->id}, {"code", code}, {"stopped", stopped}});
  co_await forward_both(app, *run);
  close_both(*run);
  if (relayed) run->relayed->with([&](auto& map) { map.erase(run->id); });
}

}  // namespace

std::expected<std::string, std::string> start_terminal_command(App& app, std::shared_ptr<TerminalRegistry> terminals,
                                                               const std::filesystem::path& folder,
                                                               std::string_view folder_id, std::string_view command,
                                                               const std::string& shell,
                                                               const std::function<bool()>& abandoned,
                                                               std::string_view account) {
  const std::string_view trimmed = trim_unicode_space(command);
  if (trimmed.empty()) return std::unexpected(std::string("type a command"));
  ChildCommand child_command = child_path_env(shell, folder, login_path());
  child_command.args = {"-lc", std::string(trimmed)};
  child_command.pipe_stdin = false;
  child_command.env.insert(child_command.env.end(), {{"TERM", "dumb"}, {"NO_COLOR", "1"}, {"CI", "1"}});
  const std::string proof = carry_run_proof(child_command);
  auto child = spawn_child(child_command);
  std::optional<std::string> refused;
  if (!child) refused = "couldn't start the shell: " + child.error();
  else if (abandoned && abandoned()) refused = folder_not_answering;
  if (refused) {
    child = std::unexpected(std::string());  // a started child is ended and reaped
    return std::unexpected(std::move(*refused));
  }
  // Noted while its shell runs, so that a start after this instance was killed stops it as quitting would.
  std::filesystem::path record = app.state() ? new_command_record(app.state()->cache_dir, child->pid(), proof) : std::filesystem::path();

  static std::atomic<std::uint64_t> started = 0;
  auto shown = std::make_shared<Locked<TerminalTail>>(
      TerminalTail{.folder_id = std::string(folder_id), .command = std::string(trimmed), .account = std::string(account),
                   .started = ++started});
  auto relayed = app.state() ? app.state()->relayed_terminals : std::make_shared<RelayedTerminals>();
  auto run = std::make_shared<TerminalRun>(app.runtime().executor(), new_uuid(), std::move(record), std::move(*child), shown,
                                           std::move(relayed));
  if (const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, run->child.pid(), 0)); pidfd >= 0) run->ended.assign(pidfd);
  std::weak_ptr<TerminalRun> weak = run;
  AbortHandle stop{[weak] {
    auto live = weak.lock();
    if (!live) return;
    asio::post(live->strand, [live] {
      live->stopped = true;
      boost::system::error_code ignored;
      live->out.cancel(ignored);
      live->err.cancel(ignored);
      live->ended.cancel(ignored);
      live->window_took.cancel();
    });
  }};
  terminals->with([&](auto& map) { map.insert_or_assign(run->id, RunningTerminal{stop, std::move(shown)}); });
  asio::co_spawn(run->strand, terminal_run_task(app, std::move(terminals), run), asio::detached);
  return run->id;
}

void stop_all_terminals(AppState& st) {
  st.terminals->with([](auto& map) {
    for (const auto& [id, running] : map) running.stop();
  });
}

boost::asio::awaitable<CommandResult> terminal_run(CommandContext& ctx) {
  auto folder = find_folder(*ctx.st, ctx.args.text("folderId"));
  if (!folder) co_return std::unexpected(folder.error());
  const char* shell_variable = std::getenv("SHELL");
  const std::string shell = login_shell(shell_variable ? std::optional<std::string>(shell_variable) : std::nullopt);
  // The shell starts in the folder: on a mount that stops answering, the start itself hangs.
  WatchedFolderJob<std::string> start = [&app = ctx.app, terminals = ctx.st->terminals, path = folder->path,
                                         folder_id = ctx.args.text("folderId"), command = ctx.args.text("command"),
                                         account = asking_account(ctx), shell](const OutsideTask& task) {
    return start_terminal_command(app, terminals, path, folder_id, command, shell, [&task] { return task.given_up(); }, account);
  };
  auto id = co_await in_folder<std::string>(folder->path, folder_answer_bound, std::move(start));
  if (!id) co_return std::unexpected(id.error());
  co_return std::move(*id);
}

CommandResult terminal_stop(CommandContext& ctx) {
  const std::string id = ctx.args.text("termId");
  const std::string account = asking_account(ctx);
  return ctx.st->terminals->with([&](auto& map) {
    auto found = map.find(id);
    // Another account's command is not this page's to end: answered as one that isn't running.
    if (found == map.end() || !belongs_to(*found->second.shown, account)) return false;
    found->second.stop();
    return true;
  });
}

CommandResult terminal_list(CommandContext& ctx) {
  // The running first: a command is listed as relayed before it leaves them, so it is never missed.
  std::map<std::string, std::shared_ptr<Locked<TerminalTail>>> listed;
  ctx.st->terminals->with([&](const auto& map) {
    for (const auto& [id, entry] : map) listed.emplace(id, entry.shown);
  });
  ctx.st->relayed_terminals->with([&](const auto& map) {
    for (const auto& [id, entry] : map) listed.emplace(id, entry.shown);
  });
  const std::string account = asking_account(ctx);
  std::vector<std::pair<std::uint64_t, Json>> commands;
  for (const auto& [id, shown] : listed) {
    if (!belongs_to(*shown, account)) continue;
    commands.push_back(shown->with([&](const TerminalTail& tail) { return std::pair{tail.started, tail_json(tail, id)}; }));
  }
  std::ranges::sort(commands, {}, &std::pair<std::uint64_t, Json>::first);
  Json answer = Json::array();
  for (auto& [_, command] : commands) answer.push_back(std::move(command));
  return answer;
}

}  // namespace vorn
