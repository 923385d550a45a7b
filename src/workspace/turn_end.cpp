#include "workspace/turn_end.hpp"

#include "core/json.hpp"
#include "core/json_depth.hpp"
#include "ground/app_state.hpp"
#include "platform/folder_waits.hpp"
#include "workspace/claude_handover.hpp"
#include "workspace/session.hpp"
#include "workspace/turn_processes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <ctime>
#include <fstream>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The note of the mount points a turn made, in the turn's record folder: four at most.
constexpr const char* made_mount_points_note = "mount-points.json";
constexpr std::size_t made_mount_points_limit = 64 * 1024;
fs::path made_mount_points_file(const fs::path& record) { return record / made_mount_points_note; }

constexpr auto mount_points_wait = std::chrono::seconds(2);

// What tells a folder from any other: its device and inode, and its birth time where the file
// system keeps one, since the inode of a removed folder is soon given to the next one made.
std::optional<Json> folder_identity(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0 ||
      !S_ISDIR(info.stx_mode)) {
    return std::nullopt;
  }
  const std::uint64_t born = (info.stx_mask & STATX_BTIME)
                                 ? std::uint64_t(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec
                                 : 0;
  return Json{{"device", std::uint64_t(makedev(info.stx_dev_major, info.stx_dev_minor))},
              {"inode", std::uint64_t(info.stx_ino)},
              {"born", born}};
}

// The name of one turn's folder of held changes: when it ended, readable and sorted.
std::string hold_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%SZ", &parts);
  return text;
}

void hold_what_git_would_run(TurnRun& run) {
  FolderJob<GitHold> hold = [folder = run.folder, before = run.git_before, stamp = hold_stamp()] {
    return std::expected<GitHold, std::string>(hold_git_changes(folder, *before, stamp));
  };
  auto held = in_folder_within<GitHold>(run.folder, folder_answer_bound, std::move(hold));
  const std::optional<std::string> notice =
      held ? git_hold_notice(run.folder, *held)
           : "Git's hooks and settings in this folder couldn't be checked after the turn (" + held.error() +
                 "): look at them before you use git there.";
  if (notice) emit_session_event(run.emitter, "vorn", session_event::Notice{*notice});
}

}  // namespace

void make_agent_mount_points(Agent agent, const fs::path& folder, const fs::path& record) {
  if (agent != Agent::codex) return;
  std::error_code error;
  if (!fs::create_directories(record, error) && error) return;
  Json made = Json::array();
  for (const char* name : {".agents", ".aws", ".codex", ".git"}) {
    const fs::path path = folder / name;
    if (::mkdir(path.c_str(), 0755) != 0) continue;  // the project has it
    if (auto identity = folder_identity(path)) made.push_back({{"path", path.string()}, {"folder", *identity}});
  }
  const fs::path file = made_mount_points_file(record);
  const fs::path written = file.string() + ".new";
  bool saved = false;
  {
    std::ofstream out(written, std::ios::trunc);
    out << made.dump();
    saved = static_cast<bool>(out.flush());
  }
  if (saved) fs::rename(written, file, error);
  if (!saved || error) {
    for (const Json& entry : made) ::rmdir(entry["path"].get<std::string>().c_str());
  }
}

void remove_made_mount_points(const fs::path& record) {
  auto note = read_record_note(record, made_mount_points_note, made_mount_points_limit);
  if (!note) log_dropped_record(record, note.error());
  if (!note || !*note) return;
  const Json made = parse_json_lenient(**note).value_or(Json());
  if (!made.is_array()) return;
  std::vector<std::pair<std::string, Json>> points;
  for (const Json& entry : made) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
    points.emplace_back(entry["path"].get<std::string>(), entry.value("folder", Json()));
  }
  if (points.empty()) return;
  // The points lie in the person's folder, which may have stopped answering: they are looked at on
  // a worker of its own for a moment at most, and otherwise stay, empty, as a crash leaves them.
  FolderJob<bool> tidy = [points] {
    for (const auto& [path, identity] : points)
      if (folder_identity(path) == identity) ::rmdir(path.c_str());  // fails unless empty
    return true;
  };
  (void)in_folder_until<bool>(fs::path(points.front().first).parent_path(),
                              std::chrono::steady_clock::now() + mount_points_wait, std::move(tidy));
}

void end_turn_record(const fs::path& record) {
  remove_made_mount_points(record);
  std::error_code ignored;
  fs::remove_all(record, ignored);
}

void end_what_the_turn_left(TurnRun& run) {
  run.child.signal(SIGKILL);
  if (!run.turn_mark.empty()) end_marked_processes(run.turn_mark);
}

void finish_turn(TurnRun& run, const TurnOutcome& outcome) {
  using namespace session_event;
  const std::string source(agent_name(run.agent));
  const bool exited = WIFEXITED(outcome.status);
  const int code = exited ? WEXITSTATUS(outcome.status) : -1;
  end_what_the_turn_left(run);
  if (!run.record.empty()) end_turn_record(run.record);
  // Nothing the turn started is left to write: what it changed in git's own places is held now.
  if (run.git_before) hold_what_git_would_run(run);

  if (!outcome.turn_completed && !outcome.stop_requested && !(exited && code == 0)) {
    std::string message;
    for (const auto& line : outcome.stderr_tail) message += (message.empty() ? "" : "\n") + line;
    if (message.empty()) message = source + " stopped unexpectedly";
    // Bubblewrap's own line alone reads as the agent's fault; it is what the sandbox said.
    if (run.child.sandboxed() && !outcome.stderr_tail.empty() && outcome.stderr_tail.front().starts_with("bwrap: ")) {
      message = "The sandbox couldn't start " + source + ", so the turn didn't run. What the sandbox said: " + message;
    }
    emit_session_event(run.emitter, source, Error{std::move(message)});
  }
  if (run.agent == Agent::claude) {
    // The conversation's place is named after the folder's canonical path: the folder is asked.
    FolderJob<std::optional<std::string>> copy_back = [registry = run.registry, id = run.session_id,
                                                       folder = run.folder] {
      return claude_copy_back(*registry, id, folder);
    };
    auto copied = in_folder_within<std::optional<std::string>>(run.folder, folder_answer_bound, std::move(copy_back));
    if (auto reason = copied ? *copied : copied.error()) {
      emit_session_event(run.emitter, "vorn", Notice{"Claude Code won't see this turn yet: " + *reason});
    }
  }
  run.registry->live.with([&](auto& sessions) {
    if (auto found = sessions.find(run.session_id); found != sessions.end() && found->second->stop == run.stop)
      found->second->stop.reset();
  });
  run.resources = TurnResources{};
  SessionEnded ended{.stopped = outcome.stop_requested};
  if (exited) ended.exit_code = code;
  emit_session_event(run.emitter, "vorn", ended);
}

}  // namespace vorn
