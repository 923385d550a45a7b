// The application's menu bar: the declared entries as a GTK menu, and the desktop's own actions
// carried out on the active window.
#include "shell/shell_impl.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::shell {

namespace {

// The null result doubles as the test for an editing role in build_menu and perform.
const char* editing_command(MenuRole role) {
  switch (role) {
    case MenuRole::undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuRole::redo: return WEBKIT_EDITING_COMMAND_REDO;
    case MenuRole::cut: return WEBKIT_EDITING_COMMAND_CUT;
    case MenuRole::copy: return WEBKIT_EDITING_COMMAND_COPY;
    case MenuRole::paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuRole::select_all: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return nullptr;
  }
}

// The zoom items' steps: in, out, or back to actual size. Their keys never reach the menu: the
// window's own zoom keys take them first, Ctrl+equal and the keypad's included.
std::optional<int> zoom_step(MenuRole role) {
  // Zero is a real step, actual size, so callers must test whether there is a value and not
  // whether it is nonzero.
  switch (role) {
    case MenuRole::zoom_in: return 1;
    case MenuRole::zoom_out: return -1;
    case MenuRole::actual_size: return 0;
    default: return std::nullopt;
  }
}

// The action of a zoom item, without a target: "app.zoom-in" and its siblings.
const char* zoom_action(int step) {
  // The result of the search is dereferenced unchecked: zoom_actions must hold an entry for each
  // of 1, -1 and 0.
  return std::ranges::find(zoom_actions, step, &std::pair<int, const char*>::first)->second;
}

// A key press and release as the keyboard would give them to the view; false when no key of the
// keyboard makes this key.
bool send_key(WebKitWebView* view, const EditingKey& editing) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // The view has no GdkWindow until it is realized, and an event needs one to be sent to.
  if (!surface || !gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), editing.key, &keys, &count)) {
    return false;
  }
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  // With the view focused, a key the page leaves alone comes back through the window's key handler,
  // which runs the editing command instead of choosing the menu item again.
  gtk_widget_grab_focus(widget);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops the event's reference to its window, so each event needs one of its
    // own.
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = editing.modifiers;
    // The stored key is lower case, while a keyboard with Shift held reports the capital:
    // Ctrl+Shift+Z is stored as z and sent as Z.
    event->key.keyval = (editing.modifiers & GDK_SHIFT_MASK) ? gdk_keyval_to_upper(editing.key) : editing.key;
    // A key may sit at several places of the keyboard; the first entry's code and group are used
    // for both press and release.
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    if (keyboard) gdk_event_set_device(event, keyboard);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
  g_free(keys);
  return true;
}

// Plain items activate "app.menu" with their id; the desktop's own actions activate "app.standard"
// with their role. A separator closes one section of the GTK menu and opens the next. Also notes,
// in `self`, the editing keys and where the maximise item stands.
std::expected<GMenu*, std::string> build_menu(Shell::Impl& self, const std::vector<MenuItem>& items) {
  // The caller owns the returned menu. Submenus are built by recursion with the same self, so
  // their editing keys and maximise item are noted alongside those of the top level.
  GtkApplication* app = self.app;
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  // An empty section is dropped, so leading, trailing or doubled separators leave no trace. The
  // menu keeps its own reference to an appended section, and ours is released before a new one is
  // opened.
  auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  // Releases what this level has built. A failure inside a submenu passes through here at each
  // level on its way up.
  auto fail = [&](std::string sentence) -> std::expected<GMenu*, std::string> {
    g_object_unref(section);
    g_object_unref(menu);
    return std::unexpected(std::move(sentence));
  };
  for (const MenuItem& item : items) {
    if (item.role == MenuRole::separator) {
      close_section();
      continue;
    }
    // Children decide before the role does: an item that has them becomes a submenu, and its own
    // id, role and accelerator are not used.
    if (!item.items.empty()) {
      auto submenu = build_menu(self, item.items);
      if (!submenu) return fail(submenu.error());
      g_menu_append_submenu(section, item.label.c_str(), G_MENU_MODEL(*submenu));
      g_object_unref(*submenu);
      continue;
    }
    const bool plain = item.role == MenuRole::item;
    const auto step = zoom_step(item.role);
    const std::string zooming = step ? std::string("app.") + zoom_action(*step) : std::string();
    const char* action = plain ? "app.menu" : step ? zooming.c_str() : "app.standard";
    // A new variant is floating and the first call that takes it would consume it. Sinking it here
    // keeps it alive for both the menu entry and the accelerator's detailed name below; each way
    // out has to release it. Zoom actions are declared without a parameter, so their target must
    // stay null.
    GVariant* target = step ? nullptr
                            : g_variant_ref_sink(plain ? g_variant_new_string(item.id.c_str())
                                                       : g_variant_new_int32(static_cast<gint32>(item.role)));
    GMenuItem* entry = g_menu_item_new(item.label.c_str(), nullptr);
    g_menu_item_set_action_and_target_value(entry, action, target);
    // Only a maximise item with a second label needs finding again. If several qualify, the last
    // one built is kept.
    if (item.role == MenuRole::maximize && !item.label_while_on.empty()) {
      if (self.maximize_section) g_object_unref(self.maximize_section);
      self.maximize_section = G_MENU(g_object_ref(section));
      // Read before the item is appended, the count is the index it will get: after two items it
      // lands at position 2. The position counts within this section, not within the whole menu.
      self.maximize_position = g_menu_model_get_n_items(G_MENU_MODEL(section));
      self.maximize_label = item.label;
      self.maximize_label_on = item.label_while_on;
    }
    g_menu_append_item(section, entry);
    g_object_unref(entry);
    if (!item.accelerator.empty()) {
      guint key = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(item.accelerator.c_str(), &key, &modifiers);
      // gtk_accelerator_parse reports a text it cannot read by setting the key to zero.
      if (key == 0) {
        if (target) g_variant_unref(target);
        return fail("the menu key " + item.accelerator + " is not one GTK understands");
      }
      // Lower case to agree with on_editing_key, which lowers the pressed key before comparing.
      if (editing_command(item.role)) self.editing_keys.push_back({gdk_keyval_to_lower(key), modifiers, item.role});
      // The accelerator belongs to the action together with its target, since all plain items
      // share one action: the id open gives app.menu::open. The name must be printed from the same
      // target the entry carries, or the key would choose something else.
      gchar* detailed = g_action_print_detailed_name(action, target);
      const char* accelerators[] = {item.accelerator.c_str(), nullptr};
      gtk_application_set_accels_for_action(app, detailed, accelerators);
      g_free(detailed);
    }
    if (target) g_variant_unref(target);
  }
  close_section();
  // close_section always leaves a fresh, empty section behind; this releases the last one.
  g_object_unref(section);
  return menu;
}

// A name already in the map is left alone, so installing a menu again does not connect a second
// handler. That works because the handlers get the Impl and look up its current state when they
// run. The map holds its own reference to the action.
void add_action(GtkApplication* app, const char* name, const GVariantType* type, GCallback on_activate, gpointer data) {
  if (g_action_map_lookup_action(G_ACTION_MAP(app), name)) return;
  GSimpleAction* action = g_simple_action_new(name, type);
  g_signal_connect(action, "activate", on_activate, data);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
}

}  // namespace

// Quit and about work without an active window; everything after them needs one. Roles that have
// no case here, such as plain items, do nothing.
void Shell::Impl::perform(MenuRole role) {
  GtkWindow* active = gtk_application_get_active_window(app);
  if (role == MenuRole::quit) {
    // When may_quit says no, the choice ends here and the application runs on.
    if (may_quit()) end_after_pages_write();
    return;
  }
  if (role == MenuRole::about) {
    gtk_show_about_dialog(active, "program-name", declared.main_window.title.c_str(), "version", declared.version.c_str(),
                          nullptr);
    return;
  }
  if (!active) return;
  if (const char* command = editing_command(role)) {
    // The active GtkWindow is matched to the shell's own windows to reach its web view; if it is
    // none of them, an editing or zoom choice has no effect.
    for (const auto& window : windows) {
      if (GTK_WINDOW(window->window) != active) continue;
      const auto editing = std::ranges::find(editing_keys, role, &EditingKey::role);
      // The key goes first so that the page can handle it as if it had been typed. The command
      // runs directly only when the role has no accelerator in the menu or its key could not be
      // sent; doing both would, for example, paste twice.
      if (editing == editing_keys.end() || !send_key(window->view, *editing)) {
        webkit_web_view_execute_editing_command(window->view, command);
      }
    }
    return;
  }
  // Actual size yields a present 0, so this branch is taken for it too.
  if (const auto direction = zoom_step(role)) {
    for (const auto& window : windows) {
      if (GTK_WINDOW(window->window) == active) zoom(*window, *direction);
    }
    return;
  }
  // Null while the window is not realized. Only the full-screen case reads it, and null counts
  // there as not full screen.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(active));
  switch (role) {
    case MenuRole::minimize:
      gtk_window_iconify(active);
      break;
    case MenuRole::close_window:
      gtk_window_close(active);
      break;
    case MenuRole::full_screen:
      if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(active);
      } else {
        gtk_window_fullscreen(active);
      }
      break;
    case MenuRole::maximize:
      if (gtk_window_is_maximized(active)) {
        gtk_window_unmaximize(active);
      } else {
        gtk_window_maximize(active);
      }
      break;
    default:
      break;
  }
}

// An item in a GMenu cannot be edited in place, so it is copied with its attributes, relabelled,
// and put back at the same index. The copy keeps the action and target, so choosing the item still
// reaches perform.
void Shell::Impl::show_maximized_state(bool maximized) {
  // There is no section when the installed menu has no maximise item with two labels. The index is
  // checked because the copy below needs an existing item.
  if (!maximize_section || maximize_position >= g_menu_model_get_n_items(G_MENU_MODEL(maximize_section))) return;
  const std::string& label = maximized ? maximize_label_on : maximize_label;
  GMenuItem* entry = g_menu_item_new_from_model(G_MENU_MODEL(maximize_section), maximize_position);
  gchar* shown = nullptr;
  g_menu_item_get_attribute(entry, G_MENU_ATTRIBUTE_LABEL, "s", &shown);
  // With the right label already showing, the menu is left untouched and GTK is not made to
  // rebuild it.
  if (shown && label != shown) {
    g_menu_item_set_label(entry, label.c_str());
    g_menu_remove(maximize_section, maximize_position);
    g_menu_insert_item(maximize_section, maximize_position, entry);
  }
  g_free(shown);
  g_object_unref(entry);
}

// FALSE leaves the key to the usual handling, accelerators included; TRUE ends it here. Keys
// pressed while something other than the web view has the focus are not taken.
gboolean Shell::Impl::on_editing_key(Window& window, GdkEventKey* event) const {
  if (!gtk_widget_is_focus(GTK_WIDGET(window.view))) return FALSE;
  const guint key = gdk_keyval_to_lower(event->keyval);
  // The mask drops Caps Lock, Num Lock and the mouse buttons from the state, so Ctrl+C with Num
  // Lock on still matches. Lowering the key does the same for letters typed with Caps Lock or
  // Shift, and Shift itself is still compared as a modifier.
  const auto modifiers = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  const auto editing =
      std::ranges::find_if(editing_keys, [&](const EditingKey& k) { return k.key == key && k.modifiers == modifiers; });
  if (editing == editing_keys.end()) return FALSE;
  // The focused view gets the key before any command runs, so a page that handles it keeps it.
  if (gtk_window_propagate_key_event(GTK_WINDOW(window.window), event)) return TRUE;
  // Here again after neither the page nor WebKit's own key bindings took the key: the editing
  // command runs as the menu's accelerator ran it, and the accelerator itself does not, so a key
  // sent by a menu choice cannot choose the item again.
  webkit_web_view_execute_editing_command(window.view, editing_command(editing->role));
  return TRUE;
}

std::expected<void, std::string> Shell::install_menu(const std::vector<MenuItem>& menu,
                                                     std::function<void(std::string_view id)> on_choose) {
  Impl* self = impl_.get();
  // GTK accepts a menu bar only after the application has been registered.
  if (!self->app || !g_application_get_is_registered(G_APPLICATION(self->app))) {
    return std::unexpected(std::string("the application is not running"));
  }
  // build_menu only appends to these keys, so those of an earlier menu must go first or they would
  // still be matched.
  self->editing_keys.clear();
  // Set to null as well as released: build_menu releases whatever section it finds here, and
  // show_maximized_state takes null to mean that there is no such item.
  if (self->maximize_section) g_object_unref(std::exchange(self->maximize_section, nullptr));
  auto model = build_menu(*self, menu);
  if (!model) return std::unexpected(model.error());
  // Replaced only once the new menu has been built, so a refused menu leaves the earlier callback
  // in place.
  self->on_menu_choice = std::move(on_choose);
  add_action(self->app, "menu", G_VARIANT_TYPE_STRING, G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer data) {
               auto* impl = static_cast<Impl*>(data);
               // The id points into the action's target and lasts only for this call; a callback
               // that needs it later has to copy it.
               if (impl->on_menu_choice) impl->on_menu_choice(g_variant_get_string(target, nullptr));
             }),
             self);
  add_action(self->app, "standard", G_VARIANT_TYPE_INT32, G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer data) {
               // The number is the role that build_menu stored as the item's target, so the cast
               // gives back the same value.
               static_cast<Impl*>(data)->perform(static_cast<MenuRole>(g_variant_get_int32(target)));
             }),
             self);
  for (const auto& zoom : zoom_actions) {
    // One handler serves the three zoom actions and tells them apart by name: zoom-in is found
    // with step 1 and performs MenuRole::zoom_in, a negative step zooms out and 0 restores actual
    // size.
    add_action(self->app, zoom.second, nullptr, G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                 const std::string_view chosen = g_action_get_name(G_ACTION(action));
                 for (const auto& [step, name] : zoom_actions) {
                   if (chosen != name) continue;
                   static_cast<Impl*>(data)->perform(step > 0 ? MenuRole::zoom_in : step < 0 ? MenuRole::zoom_out : MenuRole::actual_size);
                 }
               }),
               self);
  }
  for (const auto& window : self->windows) self->show_zoom_steps(*window);
  // The application takes its own reference to the model, so the one from build_menu is released
  // right after.
  gtk_application_set_menubar(self->app, G_MENU_MODEL(*model));
  g_object_unref(*model);
  return {};
}

}  // namespace vorn::shell
