#include "shell/shell_impl.hpp"

#include "config/app_identity.hpp"
#include "platform/graphics_device.hpp"
#include "shell/main_thread.hpp"

#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <utility>
#include <vector>

namespace vorn::shell {

void Shell::Impl::on_load_changed(Window& window, WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) {
    window.page_loaded = false;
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

void Shell::Impl::create_context() {
  context = webkit_web_context_new();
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

  guard_view(*window);
  if (automation) {
    // WebDriver ends its session by closing the window: that ends the application too.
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
  g_signal_connect(window->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     w->shell->on_load_changed(*w, event);
                   }),
                   window);
  webkit_web_view_load_uri(window->view, window_spec.start_url.c_str());
}

namespace {

GdkPixbuf* icon_from_png(const std::string& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon) g_object_ref(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace

std::expected<void, std::string> open_display() {
  if (gtk_init_check(nullptr, nullptr)) return {};
  const char* display = g_getenv("DISPLAY");
  return std::unexpected(std::string("cannot open display ") + (display ? display : "(DISPLAY is not set)"));
}

Shell::Shell(ShellSpec declared) : impl_(std::make_unique<Impl>()) {
  impl_->declared = std::move(declared);
  // Before the display opens: the windows' WM_CLASS then names the application as its desktop
  // entry does, so the desktop matches windows, entry and icon.
  g_set_prgname(impl_->declared.application_id.c_str());
  gdk_set_program_class(impl_->declared.application_id.c_str());
  impl_->origin = impl_->declared.app_scheme + "://" + std::string(app_host);
  for (auto& scheme : impl_->declared.schemes) {
    impl_->schemes.push_back(std::make_unique<SchemeEntry>(SchemeEntry{impl_.get(), scheme}));
  }
}

Shell::~Shell() {
  if (impl_->icon) g_object_unref(impl_->icon);
  if (impl_->context) g_object_unref(impl_->context);
  if (impl_->app) g_object_unref(impl_->app);
}

int Shell::run(int argc, char** argv) {
  Impl* self = impl_.get();
  self->icon = icon_from_png(self->declared.icon_png);
  if (self->icon) gtk_window_set_default_icon(self->icon);
  // SIGTERM, SIGINT and SIGHUP end the application the way Quit does; a second one, while the exit
  // steps run, ends the process at once.
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(number, +[](gpointer data) -> gboolean {
      auto* impl = static_cast<Impl*>(data);
      if (std::exchange(impl->quitting, true)) std::_Exit(1);
      for (int again : {SIGTERM, SIGINT, SIGHUP}) std::signal(again, SIG_DFL);
      if (impl->app) g_application_quit(G_APPLICATION(impl->app));
      return G_SOURCE_CONTINUE;
    }, self);
  }
  // A second launch with a link hands it to this instance through "open" and ends.
  self->app = gtk_application_new(self->declared.application_id.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_application_add_main_option(G_APPLICATION(self->app), "automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Allow WebDriver to drive the window", nullptr);
  g_signal_connect(self->app, "handle-local-options",
                   G_CALLBACK(+[](GApplication* app, GVariantDict* options, gpointer data) -> gint {
                     auto* impl = static_cast<Impl*>(data);
                     impl->automation = g_variant_dict_contains(options, "automation");
                     if (impl->automation) {
                       // A driven instance stands alone: it must not hand itself to a running one.
                       g_application_set_flags(app, static_cast<GApplicationFlags>(g_application_get_flags(app) | G_APPLICATION_NON_UNIQUE));
                     } else {
                       // Either variable would open a remote inspector with full access to the page.
                       g_unsetenv("WEBKIT_INSPECTOR_SERVER");
                       g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
                     }
                     return -1;
                   }),
                   self);
  g_signal_connect(self->app, "activate", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (impl->started) {
                       gtk_window_present(GTK_WINDOW(impl->windows.front()->window));
                       return;
                     }
                     impl->started = true;
                     impl->create_context();
                     impl->create_window(impl->declared.main_window);
                     if (impl->declared.ready) impl->declared.ready();
                     // Shown only now: GTK 3 leaves out a menu bar set after the window is shown.
                     gtk_widget_show_all(impl->windows.front()->window);
                     if (impl->declared.shown) impl->declared.shown();
                   }),
                   self);
  g_signal_connect(self->app, "open", G_CALLBACK(+[](GApplication* app, GFile** files, gint count, gchar*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (!impl->started) g_application_activate(app);
                     std::vector<std::string> links;
                     for (gint i = 0; i < count; ++i) {
                       char* uri = g_file_get_uri(files[i]);
                       if (uri) links.emplace_back(uri);
                       g_free(uri);
                     }
                     if (impl->declared.open_links) impl->declared.open_links(std::move(links));
                   }),
                   self);
  g_signal_connect(self->app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (impl->started && impl->declared.exit) impl->declared.exit();
                   }),
                   self);
  return g_application_run(G_APPLICATION(self->app), argc, argv);
}

void Shell::bring_forward(std::string_view label) {
  Window* window = impl_->window_labelled(std::string(label));
  if (!window || !gtk_widget_get_visible(window->window)) return;
  gtk_window_deiconify(GTK_WINDOW(window->window));
  gtk_window_present(GTK_WINDOW(window->window));
}

void Shell::quit() {
  post_to_main([self = impl_.get()] {
    if (self->app) g_application_quit(G_APPLICATION(self->app));
  });
}

bool Shell::automation() const { return impl_->automation; }

std::string Shell::interface_origin() const { return impl_->origin; }

const std::string& Shell::channel_key() const { return impl_->declared.channel_key; }

void* Shell::web_view(std::string_view label) const {
  Window* window = impl_->window_labelled(label);
  return window ? window->view : nullptr;
}

}  // namespace vorn::shell
