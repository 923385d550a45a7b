#include "workspace/claude_session_commands.hpp"

#include "ground/app.hpp"
#include "ground/paths.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"
#include "workspace/claude_sessions.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

namespace vorn {
namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> session_home() {
  auto home = home_folder();
  if (!home) return std::unexpected("couldn't find your home folder");
  return *home;
}

}  // namespace

std::expected<Json, std::string> claude_sessions_list(const AppState& st, std::string_view folder_id) {
  auto folder = find_folder(st, folder_id);
  if (!folder) return std::unexpected(folder.error());
  auto home = session_home();
  if (!home) return std::unexpected(home.error());
  Json answer = Json::array();
  for (const auto& info : list_claude_sessions(*home, folder->path)) answer.push_back(claude_session_info_json(info));
  return answer;
}

std::expected<Json, std::string> claude_session_load(const AppState& st, std::string_view folder_id,
                                                     std::string_view id) {
  auto folder = find_folder(st, folder_id);
  if (!folder) return std::unexpected(folder.error());
  auto home = session_home();
  if (!home) return std::unexpected(home.error());
  auto loaded = load_claude_session(*home, folder->path, id);
  if (!loaded) return std::unexpected(loaded.error());
  return loaded_claude_session_json(*loaded);
}

namespace {

using JobResult = std::expected<Json, std::string>;
using Job = std::function<JobResult()>;

// The job is a named local of the calling body, taken by reference: g++ 12 can destroy class
// temporaries of a co_await expression twice, so none that owns memory appears in one.
boost::asio::awaitable<CommandResult> answer_from_pool(const App& app, const Job& job) {
  try {
    JobResult result = co_await boost::asio::co_spawn(
        app.runtime().blocking(), [&job]() -> boost::asio::awaitable<JobResult> { co_return job(); },
        boost::asio::use_awaitable);
    if (!result) co_return std::unexpected(result.error());
    co_return std::move(*result);
  } catch (const std::exception&) {
    co_return std::unexpected("couldn't read Claude Code's sessions");
  }
}

}  // namespace

boost::asio::awaitable<CommandResult> claude_sessions_list_command(CommandContext& ctx) {
  if (auto allowed = require_main_window(ctx.window_label); !allowed) co_return std::unexpected(allowed.error());
  const AppState* st = ctx.st;
  std::string folder_id = ctx.args.text("folderId");
  const Job job = [st, folder_id] { return claude_sessions_list(*st, folder_id); };
  co_return co_await answer_from_pool(ctx.app, job);
}

boost::asio::awaitable<CommandResult> claude_session_load_command(CommandContext& ctx) {
  if (auto allowed = require_main_window(ctx.window_label); !allowed) co_return std::unexpected(allowed.error());
  const AppState* st = ctx.st;
  std::string folder_id = ctx.args.text("folderId");
  std::string id = ctx.args.text("id");
  const Job job = [st, folder_id, id] { return claude_session_load(*st, folder_id, id); };
  co_return co_await answer_from_pool(ctx.app, job);
}

}  // namespace vorn
