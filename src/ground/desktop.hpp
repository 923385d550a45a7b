#pragma once
// What every subsystem reaches of the desktop: the platform layers set once at start-up, and
// opening a web address in the user's browser through them.
#include "platform/badge.hpp"
#include "platform/folder_picker.hpp"
#include "platform/opener.hpp"

#include <expected>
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

}  // namespace vorn
