// The application and its life: the display, the GTK application and its options, the first
// start, links from later launches, the ending signals and shutdown.
#include "shell/shell_impl.hpp"

#include "shell/glib_handles.hpp"
#include "shell/main_thread.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

namespace vorn::shell {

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

// Whether the application's name is taken on the session bus; with no bus there is no other.
bool another_instance_runs(const std::string& application_id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                 "NameHasOwner", g_variant_new("(s)", application_id.c_str()),
                                                 G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (answer) {
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
  }
  g_object_unref(bus);
  // An unanswered question counts as taken: standing alone is the safe side.
  return !answer || owned;
}

// Says that this start hands itself to the instance already open, and whose that is (its process
// and program): a start from another checkout would otherwise seem to open nothing.
void say_whose_window_opens(GApplication* app, const std::string& application_id) {
  std::string whose = "process unknown";
  if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
    const OwnedVariant answer(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", application_id.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (answer) {
      guint32 pid = 0;
      g_variant_get(answer.get(), "(u)", &pid);
      std::error_code unreadable;
      const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", unreadable);
      whose = "process " + std::to_string(pid) + (unreadable ? std::string() : ", " + program.string());
    }
  }
  std::fprintf(stderr, "vorn-desktop: Vorn Desktop is already open (%s): its window is brought forward instead.\n",
               whose.c_str());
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
  if (impl_->maximize_section) g_object_unref(impl_->maximize_section);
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
      if (impl->app) impl->end_after_pages_write();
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
                       // A driven instance must not hand itself to a running one: beside one it stands
                       // alone. With none running it is the one instance, so links and later launches
                       // reach the driven window as they reach a person's.
                       if (another_instance_runs(impl->declared.application_id)) {
                         g_application_set_flags(app, static_cast<GApplicationFlags>(g_application_get_flags(app) | G_APPLICATION_NON_UNIQUE));
                       }
                     } else {
                       // Either variable would open a remote inspector with full access to the page.
                       g_unsetenv("WEBKIT_INSPECTOR_SERVER");
                       g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
                       if (g_application_register(app, nullptr, nullptr) && g_application_get_is_remote(app))
                         say_whose_window_opens(app, impl->declared.application_id);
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
  const int status = g_application_run(G_APPLICATION(self->app), argc, argv);
  self->end_web_content();
  return status;
}

void Shell::quit() {
  post_to_main([self = impl_.get()] {
    if (self->app) self->end_after_pages_write();
  });
}

void Shell::Impl::end_after_pages_write() {
  if (std::exchange(ending, true)) return;
  // What a page typed reaches its store a moment after the last key; a page that never answers
  // keeps the application no longer than this.
  constexpr guint page_write_bound_ms = 1'000;
  struct Ending {
    Impl* shell;
    int waiting = 0;
    guint bound = 0;
    bool done = false;
    void finish() {
      if (std::exchange(done, true)) return;
      if (bound) g_source_remove(std::exchange(bound, 0));
      g_application_quit(G_APPLICATION(shell->app));
    }
  };
  auto ending_now = std::make_shared<Ending>(Ending{this});
  for (const auto& window : windows) {
    if (!window->page_loaded || !is_app_document(webkit_web_view_get_uri(window->view))) continue;
    ++ending_now->waiting;
    deliver(*window, HeldEvent{"write-held", "null", [ending_now] {
                                 if (--ending_now->waiting == 0) ending_now->finish();
                               }, {}});
  }
  if (ending_now->waiting == 0) return ending_now->finish();
  ending_now->bound = g_timeout_add_full(G_PRIORITY_DEFAULT, page_write_bound_ms, +[](gpointer data) -> gboolean {
                                           auto* held = static_cast<std::shared_ptr<Ending>*>(data);
                                           (*held)->bound = 0;
                                           (*held)->finish();
                                           return G_SOURCE_REMOVE;
                                         },
                                         new std::shared_ptr<Ending>(ending_now),
                                         +[](gpointer data) { delete static_cast<std::shared_ptr<Ending>*>(data); });
}

bool Shell::automation() const { return impl_->automation; }

std::string Shell::interface_origin() const { return impl_->origin; }

const std::string& Shell::channel_key() const { return impl_->declared.channel_key; }

void* Shell::web_view(std::string_view label) const {
  Window* window = impl_->window_labelled(label);
  return window ? window->view : nullptr;
}

}  // namespace vorn::shell
