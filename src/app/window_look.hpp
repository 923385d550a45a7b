#pragma once
// The main window's look: its background before the page paints, and its zoom and place, kept in
// the settings from one run to the next.
#include "ground/settings.hpp"
#include "shell/shell.hpp"

#include <string_view>

namespace vorn {

// The interface's background in its light and dark palettes (the style sheet's --bg), painted by the
// window before the page loads.
inline constexpr std::string_view light_window_background = "#f4f1ec";
inline constexpr std::string_view dark_window_background = "#161210";

struct AppState;

shell::WindowLook saved_window_look(const Settings& settings);

// Writes the zoom, or the place when it changed; a failure is the system's sentence.
SaveResult keep_window_zoom(AppState& st, double zoom);
SaveResult keep_window_place(AppState& st, const std::optional<WindowPlace>& place);

}  // namespace vorn
