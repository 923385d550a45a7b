/*
 * Holds the application menu as constant tables and turns them into the shell's menu items.
 * build_menu walks the tables in order, and install_app_menu hands the result to the shell with a
 * callback. That callback leads to on_menu_event, which passes the chosen id to the interface as
 * an event.
 */
#include "app/menu.hpp"

#include "ground/app.hpp"
#include "ground/events.hpp"

namespace vorn {
namespace {

using enum shell::MenuRole;

// Shared by the tables below. The fields are role, title, id and accelerator, in that order.
constexpr MenuEntry separator_item{separator, "", "", ""};

// Settings is the one plain item here, so it carries an id; About and Quit are marked by their
// roles and leave the id empty.
constexpr MenuEntry vorn_items[] = {
    {about, "About Vorn", "", ""},
    separator_item,
    {item, "Settings\u2026", "go:settings", "<Primary>comma"},
    separator_item,
    {quit, "Quit Vorn", "", "<Primary>q"},
};

// The ids are the payload of the menu event, so changing one here means changing what the
// interface listens for.
constexpr MenuEntry file_items[] = {
    {item, "New conversation", "new-conversation", "<Primary>n"},
    {item, "Search and commands\u2026", "search", "<Primary>k"},
    separator_item,
    {close_window, "Close Window", "", "<Primary>w"},
};

// The web view performs the editing commands: GTK takes these keys before the page sees them.
constexpr MenuEntry edit_items[] = {
    {undo, "Undo", "", "<Primary>z"},
    {redo, "Redo", "", "<Primary><Shift>z"},
    separator_item,
    {cut, "Cut", "", "<Primary>x"},
    {copy, "Copy", "", "<Primary>c"},
    {paste, "Paste", "", "<Primary>v"},
    {select_all, "Select All", "", "<Primary>a"},
};

// Only the first five entries have keys, Primary 1 to 5 in the order shown, so moving one of them
// calls for renumbering.
constexpr MenuEntry go_items[] = {
    {item, "Today", "go:today", "<Primary>1"},
    {item, "Chat", "go:chat", "<Primary>2"},
    {item, "Work", "go:work", "<Primary>3"},
    {item, "Library", "go:library", "<Primary>4"},
    {item, "Assistant", "go:assistant", "<Primary>5"},
    separator_item,
    {item, "Commitments", "go:commitments", ""},
    {item, "Running", "go:running", ""},
    {item, "Scheduled", "go:scheduled", ""},
    {item, "Goals", "go:goals", ""},
    {item, "Projects", "go:projects", ""},
    separator_item,
    {item, "Documents", "go:documents", ""},
    {item, "Dashboards", "go:dashboards", ""},
    {item, "Files", "go:files", ""},
    {item, "Apps", "go:apps", ""},
    {item, "Code", "go:code", ""},
    separator_item,
    {item, "What It Knows", "go:knows", ""},
    {item, "Connections", "go:connections", ""},
    {item, "Businesses", "go:businesses", ""},
    {item, "Routines", "go:routines", ""},
    {item, "Help", "go:help", ""},
};

constexpr MenuEntry view_items[] = {
    {zoom_in, "Zoom In", "", "<Primary>plus"},
    {zoom_out, "Zoom Out", "", "<Primary>minus"},
    {actual_size, "Actual Size", "", "<Primary>0"},
    separator_item,
    {full_screen, "Toggle Full Screen", "", "F11"},
};

// In this desktop's words, and without keys of their own: the window manager already has them.
constexpr MenuEntry window_items[] = {
    {minimize, "Minimise", "", ""},
    {maximize, "Maximise", "", "", "Restore"},
};

// The order here is the order of the menu bar. The spans point at the arrays above, which last as
// long as the program.
constexpr MenuSpec menus[] = {
    {"Vorn", vorn_items}, {"File", file_items}, {"Edit", edit_items},
    {"Go", go_items},     {"View", view_items}, {"Window", window_items},
};

}  // namespace

// The view stays valid for the whole run, as the table is static.
std::span<const MenuSpec> app_menu() { return menus; }

std::vector<shell::MenuItem> build_menu() {
  std::vector<shell::MenuItem> bar;
  for (const MenuSpec& menu : menus) {
    // A top-level menu has only a title and its items; its id and accelerator stay empty.
    shell::MenuItem submenu{"", std::string(menu.title), "", {}};
    for (const MenuEntry& entry : menu.items) {
      // The shell's item puts the id before the title, the reverse of MenuEntry. The text is
      // copied into strings, so the result does not depend on the tables.
      submenu.items.push_back({std::string(entry.id), std::string(entry.title), std::string(entry.accelerator), {},
                               entry.role, std::string(entry.title_while_on)});
    }
    bar.push_back(std::move(submenu));
  }
  return bar;
}

std::expected<void, std::string> install_app_menu(App& app) {
  if (!app.shell()) return std::unexpected(std::string("there is no window to hold the menu"));
  // The callback keeps a reference to app, so app must outlive the installed menu.
  return app.shell()->install_menu(build_menu(), [&app](std::string_view id) { on_menu_event(app, id); });
}

void on_menu_event(const App& app, std::string_view id) { emit(app, "menu", Json(std::string(id))); }

}  // namespace vorn
