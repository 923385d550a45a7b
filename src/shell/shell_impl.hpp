#pragma once
// The shell's inside, shared by its own files only: the state behind Shell and its windows. It
// brings in GTK and WebKit, so nothing outside src/shell/ includes it.
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::shell {

inline constexpr std::string_view app_host = "localhost";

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
  GdkPixbuf* icon = nullptr;
  bool quitting = false;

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

  // window.cpp
  void create_context();
  void create_window(const WindowSpec& window_spec);
  void on_load_changed(Window& window, WebKitLoadEvent event);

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
};

}  // namespace vorn::shell
