/*
 * Holds one process-wide set of desktop services, filled at start-up and then used to open web
 * addresses; without an opener in it, opening one answers an error.
 */
#include "ground/desktop.hpp"

namespace vorn {

DesktopLayers& desktop_layers() {
  static DesktopLayers layers;
  return layers;
}

void use_linux_desktop_layers() {
  desktop_layers() = {make_desktop_opener(), make_launcher_badge(), make_native_folder_picker()};
}

std::expected<void, std::string> open_in_browser(std::string_view url) {
  const auto& opener = desktop_layers().opener;
  if (!opener) return std::unexpected(std::string("nothing on this system opens web addresses"));
  return opener->open(std::string(url));
}

}  // namespace vorn
