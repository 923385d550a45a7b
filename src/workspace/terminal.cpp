#include "workspace/terminal.hpp"

#include "core/ids.hpp"
#include "core/race.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/events.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"
#include "platform/child_process.hpp"
#include "platform/folder_waits.hpp"
#include "platform/group_stop.hpp"
#include "workspace/login_path.hpp"
#include "workspace/session_runner.hpp"
#include "workspace/terminal_tail.hpp"
#include "workspace/terminal_text.hpp"
#include "workspace/turn_end.hpp"
#include "workspace/turn_processes.hpp"
#include "core/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <utility>
#include <vector>

namespace vorn {

namespace asio = boost::asio;

namespace {

constexpr std::size_t chunk_size = 8'192;

// A command's output is sent while fewer than this many of its chunks are on their way to the
// page, and read ahead of the page by as much again at most: one that prints faster than the window
// shows it waits, as in a terminal, instead of piling its output up here and in the page.
constexpr int chunks_in_flight = 32;
constexpr std::size_t read_ahead_limit = chunks_in_flight * chunk_size;

struct ReadChunk {
  std::string_view stream;
  std::string data;
};

// One running command; everything but the child is touched only on its strand.
struct TerminalRun : std::enable_shared_from_this<TerminalRun> {
  TerminalRun(asio::any_io_executor executor, std::string id, std::string account, std::filesystem::path record,
              Child child, std::shared_ptr<Locked<TerminalTail>> shown, std::shared_ptr<RelayedTerminals> relayed)
      : id(std::move(id)), account(std::move(account)), record(std::move(record)), strand(asio::make_strand(executor)),
        out(strand, child.stdout_fd().release()), err(strand, child.stderr_fd().release()), child(std::move(child)),
        shown(std::move(shown)), relayed(std::move(relayed)) {}
  std::string id;
  std::string account;  // whose page ran it: its events reach that account's pages only
  std::filesystem::path record;  // names the command while its shell runs (turn_processes.hpp); none when empty
  asio::strand<asio::any_io_executor> strand;
  asio::posix::stream_descriptor out, err;
  asio::posix::stream_descriptor ended{strand};  // the shell's pidfd, readable once it ended; closed without one
  Child child;
  std::shared_ptr<Locked<TerminalTail>> shown;
  std::shared_ptr<RelayedTerminals> relayed;  // where the command is listed while the relay carries what it left
  bool stopped = false;
  int in_flight = 0;  // chunks sent that the page has not taken yet
  // Read from either stream, in the order read, not sent yet.
  std::deque<ReadChunk> read_not_sent;
  // Per stream (standard output's, standard error's), the start of a character its last read cut.
  std::array<std::string, 2> cut_characters;
  std::size_t read_not_sent_bytes = 0;
  std::uint64_t read_total = 0;
  // Never expires: whatever lets the reader or the sender go on (a chunk read, one the page took, a
  // stop) cancels the waits on it.
  asio::steady_timer changed{strand, asio::steady_timer::time_point::max()};
};

// A page that named no account is answered nothing of anyone's.
bool belongs_to(Locked<TerminalTail>& shown, const std::string& account) {
  return !account.empty() && shown.with([&](const TerminalTail& tail) { return tail.account == account; });
}

template <class Fn>
auto on_blocking_pool(App& app, Fn work) -> asio::awaitable<decltype(work())> {
  co_return co_await asio::co_spawn(
      app.runtime().blocking(), [&]() -> asio::awaitable<decltype(work())> { co_return work(); }, asio::use_awaitable);
}

asio::awaitable<void> until_something_changed(TerminalRun& run) {
  co_await run.changed.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Each output event is numbered, so that a page handed the kept tail skips the events it holds.
void emit_output(const App& app, TerminalRun& run, std::string_view name, std::string_view data) {
  ++run.in_flight;
  std::string text = shown_output(data);
  const std::uint64_t seq = run.shown->with([&](TerminalTail& tail) { return keep_output(tail, name, text); });
  emit_for_account(app, run.account, "terminal-event",
            Json{{"type", "output"}, {"term_id", run.id}, {"stream", name}, {"data", std::move(text)}, {"seq", seq}},
            [weak = run.weak_from_this()] {
              auto live = weak.lock();
              if (!live) return;
              asio::post(live->strand, [live] {
                --live->in_flight;
                live->changed.cancel();
              });
            });
}

void close_stream(asio::posix::stream_descriptor& stream) {
  boost::system::error_code ignored;
  stream.close(ignored);
}

// How many bytes at the end of `data` begin a character that the stream's next bytes complete.
std::size_t cut_character_size(std::string_view data) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, data.size()); ++back) {
    const auto byte = static_cast<unsigned char>(data[data.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

void keep_read(TerminalRun& run, std::string_view name, std::string data) {
  if (run.stopped || data.empty()) return;
  run.read_not_sent_bytes += data.size();
  run.read_not_sent.push_back({name, std::move(data)});
}

// Reads what the stream held when it was looked at (`held` bytes; none when it was ready with
// nothing, which is its end), one chunk per read. A character a read cut waits for the rest of it
// (`cut`), so that it is not sent as two halves that are no text. Output after a stop is read and
// dropped.
void take_held(TerminalRun& run, asio::posix::stream_descriptor& stream, std::string_view name, std::size_t held,
               std::string& cut) {
  boost::system::error_code error;
  stream.non_blocking(true, error);
  if (error) return close_stream(stream);
  std::array<char, chunk_size> buffer;
  const std::size_t wanted = held > 0 ? held : chunk_size;
  for (std::size_t taken = 0; taken < wanted;) {
    const std::size_t room = chunk_size - cut.size();
    const std::size_t got = stream.read_some(asio::buffer(buffer.data(), std::min(room, wanted - taken)), error);
    if (error == asio::error::would_block || error == asio::error::try_again) return;
    if (error || got == 0) {
      keep_read(run, name, std::exchange(cut, {}));
      return close_stream(stream);
    }
    taken += got;
    run.read_total += got;
    std::string data = std::exchange(cut, {}) + std::string(buffer.data(), got);
    cut = data.substr(data.size() - cut_character_size(data));
    data.resize(data.size() - cut.size());
    keep_read(run, name, std::move(data));
  }
}

// One look at both streams, then what each held at that moment, standard output's first. Two pipes
// keep no order between them: what both got since the last look is taken in this fixed order. Looked
// at as soon as either is ready, and never held back by the page, they are taken in the order written
// but for writes that close together, and later data on one stream never overtakes earlier data the
// other held at a look.
void take_ready(TerminalRun& run) {
  const std::array<std::pair<asio::posix::stream_descriptor*, std::string_view>, 2> streams{
      {{&run.out, "stdout"}, {&run.err, "stderr"}}};
  std::array<pollfd, 2> looks{};
  for (std::size_t index = 0; index < streams.size(); ++index)
    looks[index] = {streams[index].first->is_open() ? streams[index].first->native_handle() : -1, POLLIN, 0};
  if (::poll(looks.data(), looks.size(), 0) <= 0) return;
  std::array<int, 2> held{};
  for (std::size_t index = 0; index < looks.size(); ++index)
    if (looks[index].revents && ::ioctl(looks[index].fd, FIONREAD, &held[index]) != 0) held[index] = 0;
  for (std::size_t index = 0; index < looks.size(); ++index)
    if (looks[index].revents)
      take_held(run, *streams[index].first, streams[index].second, static_cast<std::size_t>(held[index]),
                run.cut_characters[index]);
}

asio::awaitable<void> until_readable(asio::posix::stream_descriptor& stream) {
  co_await stream.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
}

// The command's one reader: both streams, as soon as either has something, until both ended or a
// stop came; it pauses only while as much as the page may have on its way waits to be sent.
asio::awaitable<void> read_both(TerminalRun& run, bool& reading) {
  while (!run.stopped && (run.out.is_open() || run.err.is_open())) {
    if (run.read_not_sent_bytes >= read_ahead_limit) {
      co_await until_something_changed(run);
      continue;
    }
    if (run.out.is_open() && run.err.is_open()) co_await first_of(until_readable(run.out), until_readable(run.err));
    else co_await until_readable(run.out.is_open() ? run.out : run.err);
    if (run.stopped) break;
    take_ready(run);
    run.changed.cancel();
  }
  reading = false;
  run.changed.cancel();
}

// Sends what was read, in the order read, while the page has room; until the reader is done.
// What was read but not sent when a stop came is dropped.
asio::awaitable<void> send_read(const App& app, TerminalRun& run, const bool& reading) {
  for (;;) {
    while (!run.stopped && !run.read_not_sent.empty() && run.in_flight < chunks_in_flight) {
      ReadChunk chunk = std::move(run.read_not_sent.front());
      run.read_not_sent.pop_front();
      run.read_not_sent_bytes -= chunk.data.size();
      emit_output(app, run, chunk.stream, chunk.data);
      run.changed.cancel();
    }
    if (run.stopped) {
      run.read_not_sent.clear();
      run.read_not_sent_bytes = 0;
      co_return;
    }
    if (run.read_not_sent.empty() && !reading) co_return;
    co_await until_something_changed(run);
  }
}

asio::awaitable<void> forward_both(const App& app, TerminalRun& run) {
  bool reading = true;
  co_await all_of(read_both(run, reading), send_read(app, run, reading));
}

// Until the shell ended or a stop came, without a thread: a command may close its output and go
// on, waiting for ever on a folder whose mount hangs.
asio::awaitable<void> await_end(TerminalRun& run) {
  co_await run.ended.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
}

// The command is done when the shell the person ran is: what it left running then, even when that
// holds the output, is the person's. Output is forwarded meanwhile.
asio::awaitable<void> forward_until_the_shell_ends(const App& app, TerminalRun& run) {
  if (!run.ended.is_open()) {
    co_await forward_both(app, run);  // without a pidfd, the end of the output stands for the shell's
    co_return;
  }
  co_await first_of(forward_both(app, run), await_end(run));
  if (!run.stopped) co_await await_end(run);  // the output ended first
}

// Most of what is read of each stream, without waiting, once its shell ended: a daemon left writing
// could fill it for ever, and the exit must not wait for that.
constexpr std::size_t last_output_limit = 16 * chunk_size;

// Reads what the streams hold once the shell ended, so that what the shell printed comes before its
// exit, and sends it with what was read before, unless the command was stopped. Answers whether
// something the command left still holds a stream open.
asio::awaitable<bool> send_what_is_there(const App& app, TerminalRun& run) {
  for (const std::uint64_t start = run.read_total; run.read_total - start < 2 * last_output_limit;) {
    const std::uint64_t before = run.read_total;
    const int open_before = run.out.is_open() + run.err.is_open();
    take_ready(run);
    if (run.read_total == before && open_before == run.out.is_open() + run.err.is_open()) break;
  }
  const bool reading = false;
  co_await send_read(app, run, reading);
  co_return run.out.is_open() || run.err.is_open();
}

// What a command left may write to its output for as long as it runs, after this application is
// gone too: a pipe whose reader went would end it (SIGPIPE) or fail its writes (a server's request
// log). So once its shell ended, the streams it still holds go to one relay, in a session of its
// own, that passes what arrives on to this application for as long as it reads, then drops it (after
// Quit, a crash or kill -9 alike), and ends when the last writer of the last stream does. Its parent
// leaves at once, so nothing of it is this application's child. Each argument is a stream the relay
// reads, with the descriptor it passes that stream on to after a colon, or none to drop it. Perl is
// part of every Debian system. It names itself, so that a list of processes says what it is.
constexpr std::string_view relay_script = R"PL(
$0 = 'vorn-desktop: output relay of a command left running';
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
  finish_group_stops({shell.pid()}, grace_over);
}

constexpr auto dropping_interval = std::chrono::milliseconds(20);

// Reads and drops what the group writes while it is being stopped: a member that writes on its way
// out (a goodbye, a flush on SIGTERM) would otherwise wait on a full pipe until the kill.
asio::awaitable<void> drop_output_while(TerminalRun& run, const bool& stopping) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (stopping && (run.out.is_open() || run.err.is_open())) {
    const std::uint64_t before = run.read_total;
    take_ready(run);
    // A writer that filled the pipe is read again at once; a quiet one is looked at now and then.
    pause.expires_after(run.read_total == before ? dropping_interval : std::chrono::milliseconds(0));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// The wait until nothing of the group runs holds a thread of the blocking pool, never the runtime's.
asio::awaitable<void> end_command_group(App& app, TerminalRun& run, bool& stopping) {
  co_await on_blocking_pool(app, [&] { return (stop_command_group(run.child), true); });
  stopping = false;
}

asio::awaitable<void> terminal_run_task(App& app, std::shared_ptr<TerminalRegistry> terminals,
                                        std::shared_ptr<TerminalRun> run) {
  co_await forward_until_the_shell_ends(app, *run);
  run->ended.close();
  const bool stopped = run->stopped;
  // The exit is reported once nothing of the group runs.
  if (stopped) {
    bool stopping = true;
    co_await all_of(end_command_group(app, *run, stopping), drop_output_while(*run, stopping));
  }
  const bool held = co_await send_what_is_there(app, *run);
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
  emit_for_account(app, run->account, "terminal-event",
                   Json{{"type", "exit"}, {"term_id", run->id}, {"code", code}, {"stopped", stopped}});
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
  auto run = std::make_shared<TerminalRun>(app.runtime().executor(), new_uuid(), std::string(account), std::move(record),
                                           std::move(*child), shown, std::move(relayed));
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
      live->changed.cancel();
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
  // What a command prints is kept for the account that ran it: a page serving nobody has none.
  if (ctx.page_account.empty()) co_return std::unexpected(std::string(no_account_named));
  auto folder = find_folder(*ctx.st, ctx.args.text("folderId"));
  if (!folder) co_return std::unexpected(folder.error());
  const char* shell_variable = std::getenv("SHELL");
  const std::string shell = login_shell(shell_variable ? std::optional<std::string>(shell_variable) : std::nullopt);
  // The shell starts in the folder: on a mount that stops answering, the start itself hangs.
  WatchedFolderJob<std::string> start = [&app = ctx.app, terminals = ctx.st->terminals, path = folder->path,
                                         folder_id = ctx.args.text("folderId"), command = ctx.args.text("command"),
                                         account = ctx.page_account, shell](const OutsideTask& task) {
    return start_terminal_command(app, terminals, path, folder_id, command, shell, [&task] { return task.given_up(); }, account);
  };
  auto id = co_await in_folder<std::string>(folder->path, folder_answer_bound, std::move(start));
  if (!id) co_return std::unexpected(id.error());
  co_return std::move(*id);
}

CommandResult terminal_stop(CommandContext& ctx) {
  const std::string id = ctx.args.text("termId");
  const std::string& account = ctx.page_account;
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
  const std::string& account = ctx.page_account;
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
