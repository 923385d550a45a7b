#include "workspace/terminal.hpp"

#include "core/ids.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/events.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"
#include "platform/child_process.hpp"
#include "platform/folder_waits.hpp"
#include "workspace/login_path.hpp"
#include "workspace/session_runner.hpp"
#include "workspace/turn_end.hpp"
#include "workspace/turn_processes.hpp"
#include "core/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace vorn {

namespace asio = boost::asio;

namespace {

constexpr std::size_t chunk_size = 8'192;

// One running command; everything but the child is touched only on its strand.
struct TerminalRun {
  TerminalRun(asio::any_io_executor executor, std::string id, std::string mark, std::filesystem::path record,
              Child child)
      : id(std::move(id)), mark(std::move(mark)), record(std::move(record)), strand(asio::make_strand(executor)),
        out(strand, child.stdout_fd().release()), err(strand, child.stderr_fd().release()), child(std::move(child)) {}
  std::string id;
  std::string mark;  // in the environment of everything the command starts
  std::filesystem::path record;  // names the command while it runs (turn_processes.hpp); none when empty
  asio::strand<asio::any_io_executor> strand;
  asio::posix::stream_descriptor out, err;
  asio::posix::stream_descriptor ended{strand};  // the child's pidfd while its end is awaited
  Child child;
  bool stopped = false;
};

void emit_terminal_event(const App& app, Json event) { emit(app, "terminal-event", std::move(event)); }

asio::awaitable<void> forward_output(const App& app, TerminalRun& run, asio::posix::stream_descriptor& stream,
                                     std::string_view name) {
  std::array<char, chunk_size> buffer;
  while (!run.stopped) {
    auto [error, got] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (error || got == 0 || run.stopped) co_return;  // output after a stop is discarded
    emit_terminal_event(app, Json{{"type", "output"},
                                  {"term_id", run.id},
                                  {"stream", name},
                                  {"data", utf8_lossy(std::string_view(buffer.data(), got))}});
  }
}

template <class Fn>
auto on_blocking_pool(App& app, Fn work) -> asio::awaitable<decltype(work())> {
  co_return co_await asio::co_spawn(
      app.runtime().blocking(), [&]() -> asio::awaitable<decltype(work())> { co_return work(); }, asio::use_awaitable);
}

// Until the child ended or a stop came, without a thread: a command may close its output and go
// on, waiting for ever on a folder whose mount hangs. Without a pidfd it returns at once.
asio::awaitable<void> await_end(TerminalRun& run) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, run.child.pid(), 0));
  if (pidfd < 0) co_return;
  run.ended.assign(pidfd);
  co_await run.ended.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
  run.ended.close();
}

asio::awaitable<void> terminal_run_task(App& app, std::shared_ptr<TerminalRegistry> terminals,
                                        std::shared_ptr<TerminalRun> run) {
  using namespace asio::experimental::awaitable_operators;
  co_await (forward_output(app, *run, run->out, "stdout") && forward_output(app, *run, run->err, "stderr"));
  run->out.close();
  run->err.close();
  if (!run->stopped) co_await await_end(*run);
  const bool stopped = run->stopped;
  if (stopped) {
    co_await on_blocking_pool(app, [&] {
      stop_process_group(run->child);
      // A stop also reaches what the command moved out of its group or session.
      end_marked_processes(run->mark);
      return true;
    });
  }
  const int status = co_await on_blocking_pool(app, [&] {
    const int ended = run->child.wait();
    // What the command leaves now that it ended by itself is the person's: no later start ends it.
    if (!run->record.empty()) end_turn_record(run->record);
    return ended;
  });
  terminals->with([&](auto& map) { map.erase(run->id); });
  emit_terminal_event(app, Json{{"type", "exit"},
                                {"term_id", run->id},
                                {"code", WIFEXITED(status) ? Json(WEXITSTATUS(status)) : Json(nullptr)},
                                {"stopped", stopped}});
}

}  // namespace

std::expected<std::string, std::string> start_terminal_command(App& app, std::shared_ptr<TerminalRegistry> terminals,
                                                               const std::filesystem::path& folder,
                                                               std::string_view command, const std::string& shell,
                                                               const std::function<bool()>& abandoned) {
  const std::string_view trimmed = trim_unicode_space(command);
  if (trimmed.empty()) return std::unexpected(std::string("type a command"));
  ChildCommand child_command = child_path_env(shell, folder, login_path());
  child_command.args = {"-lc", std::string(trimmed)};
  child_command.pipe_stdin = false;
  child_command.env.insert(child_command.env.end(), {{"TERM", "dumb"}, {"NO_COLOR", "1"}, {"CI", "1"}});
  std::string mark = new_turn_mark();
  child_command.env.emplace_back(turn_mark_variable, mark);
  // Noted while it runs, so that a start after this instance was killed ends it as quitting would.
  const std::filesystem::path record = app.state() ? new_turn_record(app.state()->cache_dir, mark) : std::filesystem::path();
  auto child = spawn_child(child_command);
  std::optional<std::string> refused;
  if (!child) refused = "couldn't start the shell: " + child.error();
  else if (abandoned && abandoned()) refused = folder_not_answering;
  if (refused) {
    child = std::unexpected(std::string());  // a started child is ended and reaped before its record goes
    if (!record.empty()) end_turn_record(record);
    return std::unexpected(std::move(*refused));
  }

  auto run = std::make_shared<TerminalRun>(app.runtime().executor(), new_uuid(), std::move(mark), record,
                                           std::move(*child));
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
    });
  }};
  terminals->with([&](auto& map) { map.insert_or_assign(run->id, stop); });
  asio::co_spawn(run->strand, terminal_run_task(app, std::move(terminals), run), asio::detached);
  return run->id;
}

void stop_all_terminals(AppState& st) {
  st.terminals->with([](auto& map) {
    for (const auto& [id, stop] : map) stop();
  });
}

boost::asio::awaitable<CommandResult> terminal_run(CommandContext& ctx) {
  auto folder = find_folder(*ctx.st, ctx.args.text("folderId"));
  if (!folder) co_return std::unexpected(folder.error());
  const char* shell_variable = std::getenv("SHELL");
  const std::string shell = login_shell(shell_variable ? std::optional<std::string>(shell_variable) : std::nullopt);
  // The shell starts in the folder: on a mount that stops answering, the start itself hangs.
  WatchedFolderJob<std::string> start = [&app = ctx.app, terminals = ctx.st->terminals, path = folder->path,
                                         command = ctx.args.text("command"), shell](const OutsideTask& task) {
    return start_terminal_command(app, terminals, path, command, shell, [&task] { return task.given_up(); });
  };
  auto id = co_await in_folder<std::string>(folder->path, folder_answer_bound, std::move(start));
  if (!id) co_return std::unexpected(id.error());
  co_return std::move(*id);
}

CommandResult terminal_stop(CommandContext& ctx) {
  const std::string id = ctx.args.text("termId");
  return ctx.st->terminals->with([&](auto& map) {
    auto found = map.find(id);
    if (found == map.end()) return false;
    found->second();
    return true;
  });
}

}  // namespace vorn
