#pragma once
// The main window's zoom and place, kept in the settings from one run to the next.
#include "ground/settings.hpp"
#include "shell/shell.hpp"

namespace vorn {

struct AppState;

shell::WindowLook saved_window_look(const Settings& settings);

// Writes the zoom, or the place when it changed; a failure is the system's sentence.
SaveResult keep_window_zoom(AppState& st, double zoom);
SaveResult keep_window_place(AppState& st, const std::optional<WindowPlace>& place);

}  // namespace vorn
