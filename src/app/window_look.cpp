/*
 * Carries the window's zoom and place between the settings and the shell.
 */
#include "app/window_look.hpp"

namespace vorn {

shell::WindowLook saved_window_look(const Settings& settings) {
  shell::WindowLook look;
  look.zoom = settings.zoom.value_or(1.0);
  look.place = settings.window;
  return look;
}

SaveResult keep_window_zoom(AppState& st, double zoom) {
  return save_settings(st, [zoom](Settings& s) { s.zoom = zoom; });
}

SaveResult keep_window_place(AppState& st, const std::optional<WindowPlace>& place) {
  // No place, or the one already saved, counts as success without writing the settings again.
  if (!place || settings_snapshot(st).window == place) return {};
  return save_settings(st, [&place](Settings& s) { s.window = place; });
}

}  // namespace vorn
