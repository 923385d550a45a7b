// The shell's windows: the web context they share, each window with its web view, the view's
// load state, and bringing a window forward.
#include "shell/shell_impl.hpp"

#include "platform/graphics_device.hpp"

#include <memory>
#include <string_view>
#include <utility>

namespace vorn::shell {

namespace {
constexpr double memory_check_interval_seconds = 120;

// The desktop prefers dark when it asks for the dark variant or its theme is a dark one, the same
// signs WebKit reads for the page's colour scheme.
bool desktop_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  std::string name = theme ? theme : "";
  g_free(theme);
  if (const char* forced = g_getenv("GTK_THEME")) name = forced;
  for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
  return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

// Until the page paints, the view shows this colour: the theme's background, not a white flash,
// however long a busy machine takes to load the page.
void paint_background(WebKitWebView* view, const WindowSpec& spec) {
  const std::string& colour = desktop_prefers_dark() ? spec.dark_background : spec.light_background;
  GdkRGBA rgba;
  if (!colour.empty() && gdk_rgba_parse(&rgba, colour.c_str())) webkit_web_view_set_background_color(view, &rgba);
}

}  // namespace

void Shell::Impl::on_load_changed(Window& window, WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) {
    window.page_loaded = false;
    return;
  }
  // From here the view shows another document: until it names its account, it serves nobody.
  if (event == WEBKIT_LOAD_COMMITTED) {
    window.account.new_document();
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED || !is_app_document(webkit_web_view_get_uri(window.view))) return;
  window.page_loaded = true;
  for (const auto& held : std::exchange(window.held, {})) deliver(window, held);
  if (std::exchange(first_loaded, true) || !declared.first_loaded) return;
  // Low priority: the page's first frame, already on its way, is drawn before this work starts.
  g_idle_add_full(G_PRIORITY_LOW, +[](gpointer data) -> gboolean {
                    static_cast<Impl*>(data)->declared.first_loaded();
                    return G_SOURCE_REMOVE;
                  },
                  this, nullptr);
}

void Shell::Impl::on_page_gone(Window& window, WebKitWebProcessTerminationReason reason) {
  window.page_loaded = false;
  window.account.new_document();
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory"
                                                                         : "ended";
  window.held.push_back({"interface-restored", dump_compact(Json{{"reason", why}}), {}});
  webkit_web_view_load_uri(window.view, window.declared.start_url.c_str());
}

void Shell::Impl::create_context() {
  // The web process checks its memory by reading all of /proc/self/smaps, which for this page is
  // tens of thousands of lines: at WebKit's 30 s that was a large share of an idle window's CPU.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, memory_check_interval_seconds);
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  if (automation) {
    // Must come right after the context exists: later, WebDriver's New Session hangs.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "vorn-desktop");
                       webkit_application_info_set_version(info, 0, 2, 34);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer impl) -> WebKitWebView* {
                                          auto* self = static_cast<Shell::Impl*>(impl);
                                          return self->windows.empty() ? nullptr : self->windows.front()->view;
                                        }),
                                        data);
                     }),
                     this);
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  register_schemes();
}

void Shell::Impl::create_window(const WindowSpec& window_spec) {
  auto owned = std::make_unique<Window>();
  Window* window = owned.get();
  window->shell = this;
  window->declared = window_spec;
  windows.push_back(std::move(owned));

  WebKitUserContentManager* content = channel_content(*window);
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!has_graphics_device()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  paint_background(window->view, window_spec);
  guard_view(*window);
  if (automation) {
    // WebDriver ends its session by closing the window: that ends the application at once. The
    // page's view is already closing, so it is not asked to write; it writes on leaving, and the
    // ending waits for that to reach the disk as every ending does.
    g_signal_connect(window->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       g_application_quit(G_APPLICATION(static_cast<Shell::Impl*>(data)->app));
                     }),
                     this);
  }

  window->window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window->window), window_spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window->window), window_spec.width, window_spec.height);
  gtk_widget_set_size_request(GTK_WIDGET(window->view), window_spec.min_width, window_spec.min_height);
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  if (icon) gtk_window_set_icon(GTK_WINDOW(window->window), icon);
  // The window is the application's only one: closing it is quitting.
  g_signal_connect(window->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     Shell::Impl* shell = static_cast<Window*>(data)->shell;
                     // The window stays until its page wrote what it holds; ending the application closes it.
                     if (shell->may_quit()) shell->end_after_pages_write();
                     return TRUE;
                   }),
                   window);
  g_signal_connect(window->window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     return w->shell->on_zoom_key(*w, event) || w->shell->on_editing_key(*w, event);
                   }),
                   window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     w->shell->on_load_changed(*w, event);
                   }),
                   window);
  g_signal_connect(window->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     w->shell->on_page_gone(*w, reason);
                   }),
                   window);
  follow_look(*window);
  webkit_web_view_load_uri(window->view, window_spec.start_url.c_str());
}

void Shell::bring_forward(std::string_view label) {
  Window* window = impl_->window_labelled(std::string(label));
  if (!window || !gtk_widget_get_visible(window->window)) return;
  gtk_window_deiconify(GTK_WINDOW(window->window));
  gtk_window_present(GTK_WINDOW(window->window));
}

}  // namespace vorn::shell
