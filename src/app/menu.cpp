#include "app/menu.hpp"

namespace vorn {
namespace {

using enum MenuAction;

constexpr MenuItem separator_item{separator, "", "", ""};

constexpr MenuItem vorn_items[] = {
    {about, "About Vorn", "", ""},
    separator_item,
    {emit_id, "Settings\u2026", "go:settings", "<Primary>comma"},
    separator_item,
    {hide, "Hide Vorn", "", "<Primary>h"},
    separator_item,
    {quit, "Quit Vorn", "", "<Primary>q"},
};

constexpr MenuItem file_items[] = {
    {emit_id, "New conversation", "new-conversation", "<Primary>n"},
    {emit_id, "Search and commands\u2026", "search", "<Primary>k"},
    separator_item,
    {close_window, "Close Window", "", "<Primary>w"},
};

// The web view performs the editing commands: GTK takes these keys before the page sees them.
constexpr MenuItem edit_items[] = {
    {undo, "Undo", "", "<Primary>z"},
    {redo, "Redo", "", "<Primary><Shift>z"},
    separator_item,
    {cut, "Cut", "", "<Primary>x"},
    {copy, "Copy", "", "<Primary>c"},
    {paste, "Paste", "", "<Primary>v"},
    {select_all, "Select All", "", "<Primary>a"},
};

constexpr MenuItem go_items[] = {
    {emit_id, "Today", "go:today", "<Primary>1"},
    {emit_id, "Chat", "go:chat", "<Primary>2"},
    {emit_id, "Work", "go:work", "<Primary>3"},
    {emit_id, "Library", "go:library", "<Primary>4"},
    {emit_id, "Assistant", "go:assistant", "<Primary>5"},
    separator_item,
    {emit_id, "Commitments", "go:commitments", ""},
    {emit_id, "Running", "go:running", ""},
    {emit_id, "Scheduled", "go:scheduled", ""},
    {emit_id, "Goals", "go:goals", ""},
    {emit_id, "Projects", "go:projects", ""},
    separator_item,
    {emit_id, "Documents", "go:documents", ""},
    {emit_id, "Dashboards", "go:dashboards", ""},
    {emit_id, "Files", "go:files", ""},
    {emit_id, "Apps", "go:apps", ""},
    {emit_id, "Code", "go:code", ""},
    separator_item,
    {emit_id, "What It Knows", "go:knows", ""},
    {emit_id, "Connections", "go:connections", ""},
    {emit_id, "Businesses", "go:businesses", ""},
    {emit_id, "Routines", "go:routines", ""},
    {emit_id, "Help", "go:help", ""},
};

constexpr MenuItem view_items[] = {
    {full_screen, "Toggle Full Screen", "", "F11"},
};

constexpr MenuItem window_items[] = {
    {minimize, "Minimize", "", "<Primary>m"},
    {zoom, "Zoom", "", ""},
};

constexpr MenuSpec menus[] = {
    {"Vorn", vorn_items}, {"File", file_items}, {"Edit", edit_items},
    {"Go", go_items},     {"View", view_items}, {"Window", window_items},
};

}  // namespace

std::span<const MenuSpec> app_menu() { return menus; }

}  // namespace vorn
