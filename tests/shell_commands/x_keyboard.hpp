#pragma once
// Keys typed on the X server's own keyboard (XTest), so they reach a window as a person's would
// and GTK's accelerators see them before the page. Kept apart: Xlib's macros clash with GoogleTest.
#include <gdk/gdk.h>

namespace vorn::testing {

// Gives the toplevel the X server's keyboard focus.
void x_focus(GdkWindow* toplevel);
// Presses and releases `key` (a GDK key value), with Control held when asked; false when the
// keyboard has no such key.
bool x_press(GdkWindow* toplevel, guint key, bool control);

}  // namespace vorn::testing
