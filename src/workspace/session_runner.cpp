#include "workspace/session_runner.hpp"

#include "ground/app_state.hpp"
#include "workspace/adapters/agent_adapter.hpp"
#include "platform/folder_waits.hpp"
#include "workspace/gitsafe.hpp"
#include "workspace/session.hpp"
#include "workspace/turn_end.hpp"
#include "core/sigpipe.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <random>
#include <thread>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace session_event;

constexpr std::string_view answer_marker = "[[answer]]";
constexpr std::size_t stderr_lines_kept = 20;
constexpr std::size_t stderr_line_bytes = 400;
constexpr std::size_t read_chunk = 8192;
// A keeper asked to end kills and reaps what it holds at once; one that does not exit by then is
// killed with its group, and what it held is ended here instead.
constexpr auto keeper_end_limit = std::chrono::seconds(1);
// Every occurrence of the marker removed, in one pass; whether there was any.
bool remove_marker(std::string& text) {
  if (text.find(answer_marker) == std::string::npos) return false;
  std::string kept;
  for (std::size_t at = 0;;) {
    std::size_t found = text.find(answer_marker, at);
    kept.append(text, at, found == std::string::npos ? std::string::npos : found - at);
    if (found == std::string::npos) break;
    at = found + answer_marker.size();
  }
  text = std::move(kept);
  return true;
}

// The longest ending of `text` that could be the start of the marker, in bytes.
std::size_t marker_start_at_end(std::string_view text) {
  for (std::size_t length = answer_marker.size() - 1; length > 0; --length) {
    if (text.ends_with(answer_marker.substr(0, length))) return length;
  }
  return 0;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// One output stream read in chunks and cut into lines. After a read failure or a line that is
// not UTF-8 its lines are no longer taken, but the rest is still drained so the agent never
// blocks on a full pipe.
struct LineStream {
  int fd;
  std::string pending;
  bool at_end = false;
  bool taken = true;

  // Reads once; answers the complete lines (and the last one at the end of the stream).
  std::vector<std::string> read_lines() {
    char chunk[read_chunk];
    ssize_t got;
    do got = ::read(fd, chunk, sizeof chunk);
    while (got < 0 && errno == EINTR);
    std::vector<std::string> lines;
    if (got <= 0) {
      at_end = true;
      if (got < 0 && errno != EAGAIN) taken = false;
      if (taken && !pending.empty()) lines.push_back(std::move(pending));
      pending.clear();
    } else if (taken) {
      pending.append(chunk, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(pending.substr(start, end - start));
      }
      pending.erase(0, start);
    }
    std::vector<std::string> valid;
    for (auto& line : lines) {
      if (!taken) break;
      if (line.ends_with('\r')) line.pop_back();
      if (!is_valid_utf8(line)) {
        taken = false;
        pending.clear();
        break;
      }
      valid.push_back(std::move(line));
    }
    return valid;
  }

  // What the pipe holds now, up to its end, without waiting for writers still holding it: the
  // rest of the stream once those that write it are gone.
  std::vector<std::string> read_rest() {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<std::string> lines;
    while (!at_end) std::ranges::move(read_lines(), std::back_inserter(lines));
    return lines;
  }
};

// Waits until the child ended, the deadline passed or (when given) a stop was notified; answers
// whether the child ended.
bool wait_for_exit(Child& child, std::optional<std::chrono::steady_clock::time_point> deadline,
                   const StopNotifier* stop = nullptr) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  while (!child.try_wait()) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      wait_ms = static_cast<int>(left.count());
    }
    std::vector<pollfd> watched;
    if (pidfd >= 0) watched.push_back({pidfd, POLLIN, 0});
    if (stop) watched.push_back({stop->fd(), POLLIN, 0});
    if (pidfd < 0) wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);
    ::poll(watched.data(), watched.size(), wait_ms);
    if (stop && watched.back().revents != 0) break;
  }
  if (pidfd >= 0) ::close(pidfd);
  return child.try_wait().has_value();
}

void with_entry(SessionRegistry& registry, const std::string& id, const std::function<void(LiveSession&)>& change) {
  registry.live.with([&](auto& sessions) {
    if (auto found = sessions.find(id); found != sessions.end()) change(*found->second);
  });
}

}  // namespace

TurnResources::~TurnResources() {
  if (instructions_file) {
    std::error_code ignored;
    fs::remove(*instructions_file, ignored);
  }
}

std::vector<SessionEvent> ReplyRules::apply(std::vector<SessionEvent> events) {
  std::vector<SessionEvent> out;
  for (auto& event : events) {
    if (auto* delta = std::get_if<MessageDelta>(&event); delta && planning_) {
      std::string text = std::move(held_back_[delta->message_id]) + delta->text;
      held_back_.erase(delta->message_id);
      if (remove_marker(text)) answer_seen_ = true;
      if (std::size_t tail = marker_start_at_end(text)) {
        held_back_[delta->message_id] = text.substr(text.size() - tail);
        text.resize(text.size() - tail);
      }
      if (text.empty()) continue;
      delta->text = std::move(text);
    } else if (auto* message = std::get_if<Message>(&event)) {
      if (planning_) {
        held_back_.erase(message->message_id);
        if (remove_marker(message->text)) {
          answer_seen_ = true;
          message->text = std::string(trim_unicode_space(message->text));
        }
      }
      last_message_ = message->text;
    } else if (std::holds_alternative<PlanProposed>(event)) {
      if (plan_proposed_) continue;
      plan_proposed_ = true;
    } else if (auto* done = std::get_if<TurnCompleted>(&event)) {
      if (planning_ && !done->is_error && !plan_proposed_ && !answer_seen_ && last_message_ &&
          !trim_unicode_space(*last_message_).empty()) {
        out.emplace_back(PlanProposed{*last_message_});
        plan_proposed_ = true;
      }
    }
    out.push_back(std::move(event));
  }
  return out;
}

void stop_process_group(Child& child) {
  if (child.try_wait()) return;
  child.signal(SIGTERM);
  child.signal(SIGCONT);  // a stopped process would act on nothing until it runs again
  if (wait_for_exit(child, std::chrono::steady_clock::now() + stop_grace)) return;
  if (child.ask_keeper_to_end() && wait_for_exit(child, std::chrono::steady_clock::now() + keeper_end_limit)) return;
  child.signal(SIGKILL);
  if (!child.kill_itself()) return;
  child.wait();
}

namespace {

// Fills in the diffs of a completed step from git, keeping those made before a cut; the notice of
// a cut, and whether the folder stopped answering (then it is asked no more this turn).
struct StepDiffsFilled {
  std::optional<std::string> notice;
  bool folder_stalled = false;
};

StepDiffsFilled fill_step_diffs(SessionEvent& event, const fs::path& folder) {
  auto* step = std::get_if<StepCompleted>(&event);
  if (!step || step->status != StepStatus::ok) return {};
  if (std::ranges::none_of(step->files, [](const FileChange& file) { return !file.diff; })) return {};
  StepDiffs made;
  // A failed diff job must not end the runner's thread (and the application with it).
  try {
    made = diffs_within(folder, step->files, {});
  } catch (const std::exception&) {
    step->files.clear();
    return {};
  }
  step->files = std::move(made.files);
  if (made.cut == DiffsCut::none) return {};
  const bool stalled = made.cut == DiffsCut::stalled;
  std::string notice = made.looked_at > 0 ? "Some changes are shown without their diffs: "
                                          : "Changes are shown without their diffs: ";
  notice += stalled ? folder_not_answering : std::string("making them was cut short for time");
  return {std::move(notice), stalled};
}

// Whether the folder holds a repository; an empty .git is none: it is the mount point the turn
// made for Codex's sandbox. A folder that does not answer holds none as far as this turn goes.
bool holds_repository(const fs::path& folder) {
  FolderJob<bool> look = [folder] {
    std::error_code error;
    return fs::exists(folder / ".git", error) && !fs::is_empty(folder / ".git", error);
  };
  return in_folder_until<bool>(folder, std::chrono::steady_clock::now() + diffs_stall_limit, std::move(look))
      .value_or(false);
}

// The top of the repository the folder is inside of, when it is not that top itself: git is only
// ever pointed at the folder's own .git, never let look above it, so such a folder's changes come
// without diffs, and the turn says why.
std::optional<fs::path> repository_above(const fs::path& folder) {
  FolderJob<std::optional<fs::path>> look = [folder]() -> std::optional<fs::path> {
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error).lexically_normal();
    for (fs::path above = absolute.parent_path(); !above.empty(); above = above.parent_path()) {
      if (fs::exists(above / ".git", error)) return above;
      if (above == above.root_path()) break;
    }
    return std::nullopt;
  };
  return in_folder_until<std::optional<fs::path>>(folder, std::chrono::steady_clock::now() + diffs_stall_limit,
                                                  std::move(look))
      .value_or(std::nullopt);
}

bool changed_files_without_diffs(const SessionEvent& event) {
  const auto* step = std::get_if<StepCompleted>(&event);
  return step && std::ranges::any_of(step->files, [](const FileChange& file) { return !file.diff; });
}

}  // namespace

void session_runner(TurnRun run) {
  auto adapter = make_agent_adapter(run.agent, folder_prefixes(run.folder));
  ReplyRules rules(run.planning);
  bool turn_completed = false;
  bool stop_requested = false;
  std::deque<std::string> stderr_tail;
  const std::string source(agent_name(run.agent));

  if (run.child.stdin_fd()) {
    if (run.stdin_text) write_all(run.child.stdin_fd().get(), *run.stdin_text);
    run.child.stdin_fd().reset();
  }

  LineStream output{run.child.stdout_fd().get()};
  LineStream errors{run.child.stderr_fd().get()};
  std::minstd_rand shuffle(std::random_device{}());

  // Codex names the files a step changed without their diffs; in a git folder git gives them.
  // This thread is the turn's own, so git's work is waited for here while it shows signs of life.
  // A folder that stopped answering is asked no more this turn; one that was merely slow is.
  bool git_folder = run.agent == Agent::codex && holds_repository(run.folder);
  std::optional<fs::path> inside_of = run.agent == Agent::codex && !git_folder ? repository_above(run.folder) : std::nullopt;
  auto on_output_line = [&](const std::string& line) {
    for (auto& event : rules.apply(adapter->on_line(line))) {
      if (auto* started = std::get_if<SessionStarted>(&event); started && started->native_session_id) {
        with_entry(*run.registry, run.session_id,
                   [&](LiveSession& entry) { entry.native_session_id = started->native_session_id; });
      }
      if (std::holds_alternative<TurnCompleted>(event)) turn_completed = true;
      if (git_folder) {
        auto filled = fill_step_diffs(event, run.folder);
        if (filled.folder_stalled) git_folder = false;
        if (filled.notice) emit_session_event(run.emitter, "vorn", Notice{std::move(*filled.notice)});
      } else if (inside_of && changed_files_without_diffs(event)) {
        emit_session_event(run.emitter, "vorn",
                           Notice{"Changes are shown without their diffs: this folder is inside the git repository at " +
                                  inside_of->string() +
                                  ", and diffs come only from a repository that starts at the folder you chose. Add " +
                                  inside_of->string() + " as a folder to see them."});
        inside_of.reset();  // said once a turn
      }
      emit_session_event(run.emitter, source, std::move(event));
    }
  };
  auto on_error_line = [&](const std::string& line) {
    std::string_view trimmed = trim_unicode_space(line);
    if (trimmed.empty()) return;
    if (stderr_tail.size() == stderr_lines_kept) stderr_tail.pop_front();
    stderr_tail.push_back(cut_text(trimmed, stderr_line_bytes));
  };

  // The child's end is watched beside its output, which something else may hold open for ever: a
  // sandbox's init whose bubblewrap died, or what the turn left after killing both its keepers.
  const OwnedFd child_end(static_cast<int>(::syscall(SYS_pidfd_open, run.child.pid(), 0)));
  bool child_ended = false;
  const std::shared_ptr<DeliveryRoom>& room = run.emitter.room;
  while (!output.at_end || !errors.at_end) {
    std::vector<pollfd> watched;
    // Without room, the wait is for room instead; a stop and the child's end are heard meanwhile.
    const bool output_taken = !room || room->has_room();
    if (!output.at_end && output_taken) watched.push_back({output.fd, POLLIN, 0});
    if (!output.at_end && !output_taken) watched.push_back({room->fd(), POLLIN, 0});
    if (!errors.at_end) watched.push_back({errors.fd, POLLIN, 0});
    watched.push_back({run.stop->fd(), POLLIN, 0});
    if (child_end) watched.push_back({child_end.get(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Whichever is ready, in a fair random order when several are.
    const std::size_t first = shuffle() % watched.size();
    for (std::size_t i = 0; i < watched.size() && !stop_requested; ++i) {
      const pollfd& ready = watched[(first + i) % watched.size()];
      if (ready.revents == 0) continue;
      if (ready.fd == run.stop->fd()) {
        if (!run.stop->take()) continue;
        stop_requested = true;
        stop_process_group(run.child);
      } else if (ready.fd == child_end.get()) {
        child_ended = true;
      } else if (room && ready.fd == room->fd()) {
        continue;  // looked at again on the next round
      } else if (ready.fd == output.fd) {
        for (const auto& line : output.read_lines()) on_output_line(line);
      } else {
        for (const auto& line : errors.read_lines()) on_error_line(line);
      }
    }
    if (stop_requested || child_ended) break;
  }
  if (child_ended && !stop_requested) {
    // The agent has ended, and all it wrote is in the pipes by now; whatever still holds them is
    // what the turn left, ended before the rest is read so that reading ends.
    end_what_the_turn_left(run);
    for (const auto& line : output.read_rest()) on_output_line(line);
    for (const auto& line : errors.read_rest()) on_error_line(line);
  }
  // The agent's output can end before the child does (a stopped keeper never does): a stop still
  // ends the turn.
  while (!stop_requested && !wait_for_exit(run.child, std::nullopt, run.stop.get())) {
    if (!run.stop->take()) continue;
    stop_requested = true;
    stop_process_group(run.child);
  }

  finish_turn(run, {.status = run.child.wait(),
                    .turn_completed = turn_completed,
                    .stop_requested = stop_requested,
                    .stderr_tail = std::move(stderr_tail)});
}

void start_session_runner(TurnRun run) {
  std::thread([run = std::move(run)]() mutable {
    // An agent that closes its input early must not end the application through SIGPIPE.
    block_sigpipe_on_this_thread();
    session_runner(std::move(run));
  }).detach();
}

}  // namespace vorn
