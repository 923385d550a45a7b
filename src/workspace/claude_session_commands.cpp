/*
 * Answers two interface commands: one lists the stored Claude Code conversations of a chosen
 * folder, the other loads one of them as JSON. Each command first requires the main window, then
 * packs its arguments into a job for answer_in_folder, which finds the folder, runs the job with a
 * bound on the wait and turns a thrown exception into a sentence. Inside the job the folder is
 * looked up again, conversations held by sessions of other accounts are left out, and the
 * transcripts are read from the home folder.
 */
#include "workspace/claude_session_commands.hpp"

#include "ground/app_state.hpp"
#include "ground/paths.hpp"
#include "ground/settings.hpp"
#include "platform/folder_waits.hpp"
#include "workspace/claude_sessions.hpp"
#include "workspace/session.hpp"

#include <functional>
#include <set>

namespace vorn {
namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> session_home() {
  auto home = home_folder();
  if (!home) return std::unexpected("couldn't find your home folder");
  return *home;
}

// The Claude Code conversations that sessions of other accounts than `account` ran.
std::set<std::string, std::less<>> others_conversations(const AppState& st, const std::string& account) {
  // The transparent comparison lets claude_session_load look up a string_view without building a
  // string first.
  std::set<std::string, std::less<>> theirs;
  // The ids are copied out within the callback, so the set can be used after the access to the
  // live sessions has ended.
  st.sessions->live.with([&](const auto& sessions) {
    for (const auto& [_, entry] : sessions)
      if (entry->account != account && entry->native_session_id) theirs.insert(*entry->native_session_id);
  });
  return theirs;
}

}  // namespace

std::expected<Json, std::string> claude_sessions_list(const AppState& st, std::string_view folder_id,
                                                      const std::string& account) {
  auto folder = find_folder(st, folder_id);
  if (!folder) return std::unexpected(folder.error());
  auto home = session_home();
  if (!home) return std::unexpected(home.error());
  const auto theirs = others_conversations(st, account);
  Json answer = Json::array();
  for (const auto& info : list_claude_sessions(*home, folder->path))
    if (!theirs.contains(info.id)) answer.push_back(claude_session_info_json(info));
  return answer;
}

std::expected<Json, std::string> claude_session_load(const AppState& st, std::string_view folder_id,
                                                     std::string_view id, const std::string& account) {
  auto folder = find_folder(st, folder_id);
  if (!folder) return std::unexpected(folder.error());
  // This is the sentence load_claude_session gives for a transcript it can't find, so the answer
  // doesn't tell that another account holds the conversation.
  if (others_conversations(st, account).contains(id))
    return std::unexpected("that Claude Code session isn't in this folder any more");
  auto home = session_home();
  if (!home) return std::unexpected(home.error());
  auto loaded = load_claude_session(*home, folder->path, id);
  if (!loaded) return std::unexpected(loaded.error());
  return loaded_claude_session_json(*loaded);
}

namespace {

using JobResult = std::expected<Json, std::string>;
using Job = std::function<JobResult()>;

// The reading starts with the chosen folder's own path (its canonical form names its
// conversations), so it waits on the folder: on a worker of its own, counted against its mount.
boost::asio::awaitable<CommandResult> answer_in_folder(const AppState& st, const std::string& folder_id, Job job) {
  auto folder = find_folder(st, folder_id);
  if (!folder) co_return std::unexpected(folder.error());
  // An exception leaving the job becomes an ordinary error answer here, with a fixed sentence
  // instead of the exception's own text.
  FolderJob<Json> guarded = [job = std::move(job)]() -> JobResult {
    try {
      return job();
    } catch (const std::exception&) {
      return std::unexpected("couldn't read Claude Code's sessions");
    }
  };
  auto result = co_await in_folder<Json>(folder->path, folder_answer_bound, std::move(guarded));
  if (!result) co_return std::unexpected(result.error());
  co_return std::move(*result);
}

}  // namespace

boost::asio::awaitable<CommandResult> claude_sessions_list_command(CommandContext& ctx) {
  if (auto allowed = require_main_window(ctx.window_label); !allowed) co_return std::unexpected(allowed.error());
  const AppState* st = ctx.st;
  std::string folder_id = ctx.args.text("folderId");
  // The job holds its own copies of the folder id and account and nothing of ctx. The state is
  // held by pointer, so it must outlive the job.
  Job job = [st, folder_id, account = ctx.page_account] { return claude_sessions_list(*st, folder_id, account); };
  co_return co_await answer_in_folder(*st, folder_id, std::move(job));
}

boost::asio::awaitable<CommandResult> claude_session_load_command(CommandContext& ctx) {
  if (auto allowed = require_main_window(ctx.window_label); !allowed) co_return std::unexpected(allowed.error());
  const AppState* st = ctx.st;
  std::string folder_id = ctx.args.text("folderId");
  std::string id = ctx.args.text("id");
  // claude_session_load takes views of both ids; they point into the strings captured here, which
  // live as long as the job.
  Job job = [st, folder_id, id, account = ctx.page_account] { return claude_session_load(*st, folder_id, id, account); };
  co_return co_await answer_in_folder(*st, folder_id, std::move(job));
}

}  // namespace vorn
