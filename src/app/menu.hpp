#pragma once
// The application menu as data: six menus of plain items (which the interface acts on through the
// `menu` event) and standard items (which the desktop or the web view carry out themselves).
// Hide Others and Show All have no meaning on this desktop and are left out.
#include <span>
#include <string_view>

namespace vorn {

enum class MenuAction {
  emit_id,  // a plain item: its id goes to the interface
  separator,
  about,
  hide,  // minimises the window: the nearest this desktop has to hiding the application
  quit,  // through the exit handler
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  full_screen,
  minimize,
  zoom,
};

struct MenuItem {
  MenuAction action;
  std::string_view title;
  std::string_view id;           // plain items only
  std::string_view accelerator;  // GTK accelerator text; empty for none
};

struct MenuSpec {
  std::string_view title;
  std::span<const MenuItem> items;
};

std::span<const MenuSpec> app_menu();

}  // namespace vorn
