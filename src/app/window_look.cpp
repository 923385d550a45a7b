#include "app/window_look.hpp"

namespace vorn {

shell::WindowLook saved_window_look(const Settings& settings) {
  shell::WindowLook look;
  look.zoom = settings.zoom.value_or(1.0);
  if (const auto& w = settings.window) look.place = shell::WindowPlace{w->x, w->y, w->width, w->height, w->maximized};
  return look;
}

SaveResult keep_window_zoom(AppState& st, double zoom) {
  return save_settings(st, [zoom](Settings& s) { s.zoom = zoom; });
}

SaveResult keep_window_place(AppState& st, const std::optional<shell::WindowPlace>& place) {
  if (!place) return {};
  const SavedWindow saved{place->x, place->y, place->width, place->height, place->maximized};
  if (settings_snapshot(st).window == saved) return {};
  return save_settings(st, [&saved](Settings& s) { s.window = saved; });
}

}  // namespace vorn
