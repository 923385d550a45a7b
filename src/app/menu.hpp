#pragma once
// The application menu as data: six menus of plain items (which the interface acts on through the
// `menu` event) and the desktop's own items (which the shell or the web view carry out).
// Hide, Hide Others and Show All have no meaning on this desktop and are left out.
#include "shell/shell.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class App;

struct MenuEntry {
  shell::MenuRole role;
  std::string_view title;
  std::string_view id;           // plain items only
  std::string_view accelerator;  // GTK accelerator text; empty for none
  std::string_view title_while_on = "";  // maximize: the title while the window is maximised
};

struct MenuSpec {
  std::string_view title;
  std::span<const MenuEntry> items;
};

std::span<const MenuSpec> app_menu();

// The menu bar in the shell's form.
std::vector<shell::MenuItem> build_menu();

// Main thread, once: installs the menu bar; choosing a plain item emits `menu` with its id.
std::expected<void, std::string> install_app_menu(App& app);

// Emits `menu` to the window `main` with the chosen id as its payload.
void on_menu_event(const App& app, std::string_view id);

}  // namespace vorn
