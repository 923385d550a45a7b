// The baseline the application's start-up, memory and idle CPU are held against: a bare GTK
// window of the same size with one WebKitGTK view drawing a small page, and nothing else.
// With --sandbox its web process runs in WebKit's own sandbox, as the application's does.
#include "platform/graphics_device.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* page = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Bare</title>
<style>
  body { margin: 0; font: 14px/1.5 sans-serif; background: #f4f1ec; color: #1c1714; }
  main { display: grid; grid-template-columns: 1fr 1fr; height: 100vh; }
  section { padding: 48px; }
  aside { background: #7a1f2b; color: #fffdf9; padding: 48px; }
  input { display: block; margin: 8px 0 16px; padding: 8px; width: 280px; }
</style></head>
<body><main>
  <section><h1>Sign in</h1><label>Email<input></label><label>Password<input type="password"></label>
    <button>Sign in</button></section>
  <aside><h2>A small page</h2><p>Two columns, a form and a coloured panel.</p></aside>
</main></body></html>)";

void activate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new();
  // Drawn the way the application draws on the same computer.
  if (!vorn::has_graphics_device()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && g_strcmp0(argv[1], "--sandbox") == 0) {
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  GtkApplication* app = gtk_application_new("tech.molvari.vorn.bench.bare", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
