// How a window looks and stands: the zoom keys, the desktop's text scaling on top of the person's
// zoom, and the window's place as it moves, resizes and maximises.
#include "shell/shell_impl.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace vorn::shell {

namespace {

constexpr std::array zoom_levels{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// Zooming in stops where the page would have fewer CSS pixels than this (the size reflow is designed
// for): below it no layout keeps a conversation, its composer and the place's controls in view. A
// window made smaller shows the largest zoom that still fits, and its own again once it is larger.
constexpr double min_page_width = 320;
constexpr double min_page_height = 256;

// The level one step in `direction` from `zoom`, which need not be one of the levels.
double next_zoom(double zoom, int direction) {
  if (direction > 0) {
    auto above = std::ranges::upper_bound(zoom_levels, zoom + 0.001);
    return above == zoom_levels.end() ? zoom_levels.back() : *above;
  }
  auto below = std::ranges::lower_bound(zoom_levels, zoom - 0.001);
  return below == zoom_levels.begin() ? zoom_levels.front() : *std::prev(below);
}

// +1 for Ctrl+plus (or Ctrl+equal, where plus needs Shift), -1 for Ctrl+minus, 0 for Ctrl+0; none
// for any other key.
std::optional<int> zoom_direction(const GdkEventKey* event) {
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask() & ~GDK_SHIFT_MASK;
  if (modifiers != GDK_CONTROL_MASK) return std::nullopt;
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add: return 1;
    case GDK_KEY_minus: case GDK_KEY_underscore: case GDK_KEY_KP_Subtract: return -1;
    case GDK_KEY_0: case GDK_KEY_KP_0: case GDK_KEY_KP_Insert: return 0;
    default: return std::nullopt;
  }
}

// The desktop's text scaling: its font resolution against the usual 96 dots per inch.
double text_scale(GtkWidget* widget) {
  gint dpi = -1;  // in 1024ths of a dot per inch; -1 when the desktop sets none
  g_object_get(gtk_widget_get_settings(widget), "gtk-xft-dpi", &dpi, nullptr);
  return dpi > 0 ? std::clamp(dpi / 1024.0 / 96.0, 0.5, 3.0) : 1.0;
}

bool on_some_monitor(GdkDisplay* display, const WindowPlace& place) {
  const GdkRectangle wanted{place.x, place.y, place.width, place.height};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (gdk_rectangle_intersect(&wanted, &area, nullptr)) return true;
  }
  return false;
}

// The largest of `wanted` and the levels below it (down to actual size) that leaves the view's page
// its minimum size at the desktop's text scale; `wanted` while the view has no size yet.
double fitting_zoom(GtkWidget* view, double wanted) {
  const double width = gtk_widget_get_allocated_width(view);
  const double height = gtk_widget_get_allocated_height(view);
  if (width <= 1 || height <= 1) return wanted;
  const double scale = text_scale(view);
  double zoom = wanted;
  while (zoom > 1.0 && (width / (zoom * scale) < min_page_width || height / (zoom * scale) < min_page_height)) {
    zoom = next_zoom(zoom, -1);
  }
  return zoom;
}

// The person's zoom after one step in `direction` (0: actual size); none where the step would change
// nothing the window shows. A step goes from the zoom shown, so at the cap Zoom In keeps the person's
// larger zoom for a larger window instead of storing the capped one as their choice.
std::optional<double> zoom_after(GtkWidget* view, double chosen, int direction) {
  if (direction == 0) return std::abs(chosen - 1.0) > 0.001 ? std::optional(1.0) : std::nullopt;
  const double shown = fitting_zoom(view, chosen);
  const double next = next_zoom(shown, direction);
  if (std::abs(next - shown) < 0.001) return std::nullopt;
  if (direction > 0 && fitting_zoom(view, next) < next - 0.001) return std::nullopt;
  return next;
}

}  // namespace

void Shell::Impl::apply_zoom(Window& window) const {
  GtkWidget* view = GTK_WIDGET(window.view);
  const double level = fitting_zoom(view, window.zoom) * text_scale(view);
  if (std::abs(webkit_web_view_get_zoom_level(window.view) - level) > 0.001) webkit_web_view_set_zoom_level(window.view, level);
  GtkWindow* active = app ? gtk_application_get_active_window(app) : nullptr;
  if (!active || active == GTK_WINDOW(window.window)) show_zoom_steps(window);
}

void Shell::Impl::show_zoom_steps(const Window& window) const {
  for (const auto& [direction, name] : zoom_actions) {
    GAction* action = app ? g_action_map_lookup_action(G_ACTION_MAP(app), name) : nullptr;
    if (!G_IS_SIMPLE_ACTION(action)) continue;
    const bool can = zoom_after(GTK_WIDGET(window.view), window.zoom, direction).has_value();
    if (g_action_get_enabled(action) != can) g_simple_action_set_enabled(G_SIMPLE_ACTION(action), can);
  }
}

void Shell::Impl::zoom(Window& window, int direction) {
  const auto to = zoom_after(GTK_WIDGET(window.view), window.zoom, direction);
  if (!to) return;
  window.zoom = *to;
  apply_zoom(window);
  if (declared.zoomed) declared.zoomed(window.declared.label, window.zoom);
}

gboolean Shell::Impl::on_zoom_key(Window& window, const GdkEventKey* event) {
  const auto direction = zoom_direction(event);
  if (!direction) return FALSE;
  zoom(window, *direction);
  return TRUE;
}

void Shell::Impl::follow_look(Window& window) {
  g_signal_connect(window.view, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     w->shell->apply_zoom(*w);
                   }),
                   &window);
  g_signal_connect(gtk_widget_get_settings(window.window), "notify::gtk-xft-dpi",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     w->shell->apply_zoom(*w);
                   }),
                   &window);
  g_signal_connect(window.window, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     GdkWindow* surface = gtk_widget_get_window(widget);
                     const auto state = surface ? gdk_window_get_state(surface) : GdkWindowState{};
                     // A maximised or full-screen size is the screen's: the size to come back to stays.
                     if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return FALSE;
                     WindowPlace place{.maximized = false};
                     gtk_window_get_position(GTK_WINDOW(widget), &place.x, &place.y);
                     gtk_window_get_size(GTK_WINDOW(widget), &place.width, &place.height);
                     w->place = place;
                     return FALSE;
                   }),
                   &window);
  g_signal_connect(window.window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                     if (w->place) w->place->maximized = maximized;
                     w->shell->show_maximized_state(maximized);
                     return FALSE;
                   }),
                   &window);
  g_signal_connect(window.window, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     if (!gtk_window_is_active(GTK_WINDOW(object))) return;
                     w->shell->show_maximized_state(gtk_window_is_maximized(GTK_WINDOW(object)));
                     w->shell->show_zoom_steps(*w);
                   }),
                   &window);
}

void Shell::restore_look(std::string_view label, const WindowLook& look) {
  Window* window = impl_->window_labelled(std::string(label));
  if (!window) return;
  window->zoom = std::isfinite(look.zoom) ? std::clamp(look.zoom, zoom_levels.front(), zoom_levels.back()) : 1.0;
  impl_->apply_zoom(*window);
  if (!look.place) return;
  const WindowPlace& place = *look.place;
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_default_size(gtk_window, std::max(place.width, window->declared.min_width),
                              std::max(place.height, window->declared.min_height));
  if (on_some_monitor(gtk_widget_get_display(window->window), place)) gtk_window_move(gtk_window, place.x, place.y);
  if (place.maximized) gtk_window_maximize(gtk_window);
  window->place = place;
}

std::optional<WindowLook> Shell::look(std::string_view label) const {
  Window* window = impl_->window_labelled(std::string(label));
  if (!window) return std::nullopt;
  return WindowLook{window->zoom, window->place};
}

}  // namespace vorn::shell
