#pragma once
// The small commands the shell answers itself: the start-of-session report, the launcher badge,
// opening web addresses and the service's pages in the browser, the Ollama key, and the system
// settings the Mac features point to. Also the desktop layers those commands reach.
#include "ground/commands.hpp"
#include "platform/badge.hpp"
#include "platform/folder_picker.hpp"
#include "platform/opener.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace vorn {

// The platform layers of this desktop, set once at start-up (tests put their doubles here before
// the first command) and then only read.
struct DesktopLayers {
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Badge> badge;
  std::shared_ptr<FolderPicker> folder_picker;
};
DesktopLayers& desktop_layers();
// The layers of this Linux desktop: GIO's opener, the launcher badge, the native folder dialog.
void use_linux_desktop_layers();

// Opens the address in the user's default browser; the failure is the opener's own sentence.
std::expected<void, std::string> open_in_browser(std::string_view url);

// The start-of-session report, keys in their fixed order. `sandbox` is whether agent turns can
// run inside the sandbox on this machine; `updater` whether this build has an update key.
Json app_state_reply(AppState& st, bool sandbox, bool updater);

CommandResult app_state(CommandContext& ctx);
CommandResult set_badge(CommandContext& ctx);
CommandResult open_vorn_page(CommandContext& ctx);
CommandResult open_link(CommandContext& ctx);
CommandResult ollama_key_set(CommandContext& ctx);
CommandResult ollama_key_clear(CommandContext& ctx);
CommandResult messages_open_settings(CommandContext& ctx);
CommandResult mac_files_open_settings(CommandContext& ctx);

}  // namespace vorn
