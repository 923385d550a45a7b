/*
 * Lets the user choose a working folder and records it in the settings. folder_pick shows the
 * desktop's dialog, runs check_working_folder as a time-limited folder job, then passes the
 * canonical path to remember_working_folder. Because entries are matched by that canonical path,
 * choosing the same folder through a link finds the existing entry.
 */
#include "app/folder_pick.hpp"

#include "app/small_commands.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/desktop.hpp"
#include "ground/dialog_answer.hpp"
#include "ground/paths.hpp"
#include "ground/settings.hpp"
#include "platform/folder_waits.hpp"
#include "shell/shell.hpp"

#include <algorithm>
#include <array>

namespace vorn {
namespace {

namespace asio = boost::asio;

// A healthy folder answers its checks in milliseconds; one on a mount that hangs never does.
constexpr std::chrono::seconds folder_check_wait{5};

constexpr std::string_view not_a_project_folder =
    "choose a project folder, not your whole home folder or a system folder";

// The system's folders, compared in lower case; the Linux ones join those of other systems.
constexpr std::array<std::string_view, 14> system_folders{
    "/system", "/usr", "/bin", "/sbin", "/etc", "/library", "/applications", "/private/etc", "/var",
    "/proc", "/sys", "/dev", "/boot", "/run"};

// Compares whole path components, not characters: /home/me lies within /home and within itself,
// but /home2 does not lie within /home.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto [outer_end, inner_at] = std::ranges::mismatch(outer, inner);
  return outer_end == outer.end();
}

// The slash test keeps the match to whole names: /usr and /usr/local are refused, /usrdata is not.
bool is_system_folder(const std::filesystem::path& folder) {
  std::string text = folder.string();
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::ranges::any_of(system_folders, [&](std::string_view system) {
    return text == system || (text.starts_with(system) && text.size() > system.size() && text[system.size()] == '/');
  });
}

std::string sentence(std::string_view text) { return std::string(text); }

}  // namespace

std::expected<std::filesystem::path, std::string> check_working_folder(
    const std::filesystem::path& chosen, const std::optional<std::filesystem::path>& home) {
  std::error_code error;
  // Links are resolved before any rule is applied, so a link that leads to /etc is judged as /etc.
  // A path that does not exist fails here.
  const auto folder = std::filesystem::canonical(chosen, error);
  if (error) return std::unexpected(sentence("that folder can't be opened"));
  if (!std::filesystem::is_directory(folder, error)) return std::unexpected(sentence("choose a folder"));
  // The root has nothing after its slash, so it is caught here; the system folder list does not
  // contain it.
  if (!folder.has_relative_path()) return std::unexpected(sentence(not_a_project_folder));
  if (home) {
    // Home is resolved too, or a linked home would not match the canonical folder. If that fails,
    // the path is compared as given.
    std::filesystem::path own_home = std::filesystem::canonical(*home, error);
    if (error) own_home = *home;
    // The home folder comes first as the inner path: with home /home/me, both /home/me and /home
    // are refused, while /home/me/work passes.
    if (is_within(own_home, folder)) return std::unexpected(sentence(not_a_project_folder));
  }
  if (is_system_folder(folder)) return std::unexpected(sentence(not_a_project_folder));
  return folder;
}

std::expected<Folder, std::string> remember_working_folder(AppState& st, const std::filesystem::path& folder) {
  Folder answer;
  auto written = save_settings(st, [&](Settings& settings) {
    auto known = std::ranges::find_if(settings.folders, [&](const Folder& entry) {
      return std::filesystem::path(entry.path) == folder;
    });
    if (known == settings.folders.end()) {
      settings.folders.push_back({new_working_folder_id(), folder.string(), folder_display_name(folder)});
      // Looked up again because push_back may move the list and leave the old iterator dangling.
      known = std::prev(settings.folders.end());
    }
    answer = *known;
  });
  if (!written) return std::unexpected(written.error());
  return answer;
}

asio::awaitable<CommandResult> folder_pick(CommandContext& ctx) {
  const auto picker = desktop_layers().folder_picker;
  std::optional<FolderChoice> choice;
  if (picker) {
    void* view = ctx.app.shell() ? ctx.app.shell()->web_view(ctx.window_label) : nullptr;
    // Named first: g++ 12 mishandles a converted temporary passed to a coroutine inside co_await.
    DialogShow show = [picker, view](std::function<void(FolderChoice)> done) {
      picker->pick(view, "Choose a working folder", std::move(done));
    };
    choice = co_await dialog_answer(std::move(show));
  }
  // Also reached when the desktop has no folder picker, since choice then stays empty.
  if (!choice) co_return std::unexpected(CommandError(sentence("the folder picker closed")));
  // Cancelling is a normal outcome: the interface gets null, not an error.
  if (choice->kind == FolderChoice::Kind::cancelled) co_return Json(nullptr);
  if (choice->kind == FolderChoice::Kind::not_local) co_return std::unexpected(CommandError(sentence("that folder can't be used")));
  // The chosen folder (and the home folder it is compared with) may lie on a mount that hangs.
  FolderJob<std::filesystem::path> check = [chosen = choice->path, home = home_folder()] {
    return check_working_folder(chosen, home);
  };
  const std::chrono::steady_clock::duration bound = folder_check_wait;
  const auto folder = co_await in_folder(choice->path, bound, std::move(check));
  if (!folder) co_return std::unexpected(CommandError(folder.error()));
  const auto entry = remember_working_folder(*ctx.st, *folder);
  if (!entry) co_return std::unexpected(CommandError(entry.error()));
  // Built through the list form and unwrapped, so the entry has the same shape as in folders_list.
  co_return folders_json({*entry}).at(0);
}

}  // namespace vorn
