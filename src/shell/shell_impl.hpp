#pragma once
// The shell's inside, shared by its own files only: the state behind Shell and its windows. It
// brings in GTK and WebKit, so nothing outside src/shell/ includes it.
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::shell {

inline constexpr std::string_view app_host = "localhost";

// The zoom items' actions by step (+1 in, -1 out, 0 actual size): each its own, so that one whose
// step would change nothing is greyed.
inline constexpr std::array<std::pair<int, const char*>, 3> zoom_actions{{{1, "zoom-in"}, {-1, "zoom-out"}, {0, "actual-size"}}};

struct UriParts {
  std::string scheme;
  std::string host;
  std::string path;
  std::optional<std::string> query;
};

// Nothing for no address or one GLib cannot read.
std::optional<UriParts> split_uri(const char* uri);

struct HeldEvent {
  std::string name;
  std::string payload;
  std::function<void()> taken;  // see Shell::emit
  std::optional<std::string> owner;  // see Shell::emit
};

struct Window {
  Shell::Impl* shell = nullptr;
  WindowSpec declared;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Events wait here until the interface's document has loaded: a link that starts the
  // application arrives before the page can listen.
  bool page_loaded = false;
  std::vector<HeldEvent> held;
  // Whose the present document is: every event and call crosses it (deliver, on_channel_message).
  PageAccount account;
  double zoom = 1.0;  // the person's; the desktop's text scaling is applied on top
  std::optional<WindowPlace> place;
};

// An editing command's key from the menu: the page sees it first, and choosing the item with the
// mouse sends the page the same key.
struct EditingKey {
  guint key = 0;  // lower case
  GdkModifierType modifiers{};
  MenuRole role = MenuRole::item;
};

struct SchemeEntry {
  Shell::Impl* shell = nullptr;
  SchemeSpec declared;
};

struct Shell::Impl {
  ShellSpec declared;
  std::string origin;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  bool automation = false;
  bool started = false;
  bool first_loaded = false;
  std::vector<std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<SchemeEntry>> schemes;
  std::function<void(std::string_view)> on_menu_choice;
  std::vector<EditingKey> editing_keys;
  // The Window menu's maximise item, whose label follows the active window's state.
  GMenu* maximize_section = nullptr;
  int maximize_position = 0;
  std::string maximize_label;
  std::string maximize_label_on;
  GdkPixbuf* icon = nullptr;
  bool quitting = false;
  bool ending = false;  // asked the pages to write what they hold; the application ends next

  // Quit and closing the main window ask the application first.
  bool may_quit() const { return !declared.may_quit || declared.may_quit(); }
  // Every way the application ends from here (Quit, closing the window, SIGTERM): each page is asked
  // to write what it holds for its account first (the event `write-held`), and the application
  // ends once every page took it, or after a short bound a hung page cannot stretch.
  void end_after_pages_write();

  bool is_app_document(const char* uri) const {
    auto parts = split_uri(uri);
    return parts && parts->scheme == declared.app_scheme && parts->host == app_host;
  }

  Window* window_of(WebKitWebView* view) const {
    for (const auto& window : windows) {
      if (window->view == view) return window.get();
    }
    return nullptr;
  }

  Window* window_labelled(std::string_view label) const {
    for (const auto& window : windows) {
      if (window->declared.label == label) return window.get();
    }
    return nullptr;
  }

  // web_content_end.cpp: after the main loop, every way the application ends comes here. The
  // windows and the web context are let go of, and what the pages stored reaches the disk before
  // this process ends (see there).
  void end_web_content();

  // window.cpp
  void create_context();
  void create_window(const WindowSpec& window_spec);
  void on_load_changed(Window& window, WebKitLoadEvent event);
  // The page's web process ended (a crash, its memory, anything): the interface is loaded again in
  // the same window and told why, so the person is not left with a dead window.
  void on_page_gone(Window& window, WebKitWebProcessTerminationReason reason);

  // uri_schemes.cpp: registers the declared schemes with the web context as secure; the
  // interface's own scheme also answers cross-origin requests.
  void register_schemes();
  void on_scheme_request(SchemeEntry& entry, WebKitURISchemeRequest* request);

  // page_channel.cpp: the user content of a window's view (a new reference), the bridge's scripts
  // for our documents and the channel's handler in the bridge's world.
  WebKitUserContentManager* channel_content(Window& window);
  void on_channel_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void deliver(Window& window, const HeldEvent& event) const;

  // page_policy.cpp: connects the view's navigation, new window, context menu and permission
  // decisions.
  void guard_view(Window& window);
  // Asks the window's hook about a navigation; the hook hands outside addresses on by itself.
  bool navigation_allowed(Window& window, WebKitNavigationAction* action) const;
  gboolean on_decide_policy(Window& window, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  // menu_bar.cpp
  void perform(MenuRole role);
  // The window's key presses before GTK's own handling: an editing key goes to the focused web view
  // first, so the page's editors keep their own undo and clipboard handling.
  gboolean on_editing_key(Window& window, GdkEventKey* event) const;
  void show_maximized_state(bool maximized);

  // window_look.cpp: zoom keys and the desktop's text scaling, and where the window stands.
  gboolean on_zoom_key(Window& window, const GdkEventKey* event);
  // One step in `direction` (+1 in, -1 out), or back to actual size for 0; remembered.
  void zoom(Window& window, int direction);
  void follow_look(Window& window);
  void apply_zoom(Window& window) const;
  // Greys the zoom items whose step would change nothing in `window`.
  void show_zoom_steps(const Window& window) const;
};

}  // namespace vorn::shell
