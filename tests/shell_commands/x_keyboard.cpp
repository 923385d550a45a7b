/*
 * Sends focus and key events to the X server behind a GDK window, each finished by an XSync so the
 * server has handled the requests before the call returns.
 */
#include "x_keyboard.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace vorn::testing {

void x_focus(GdkWindow* toplevel) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(toplevel));
  XSetInputFocus(display, GDK_WINDOW_XID(toplevel), RevertToPointerRoot, CurrentTime);
  XSync(display, False);
}

bool x_press(GdkWindow* toplevel, guint key, bool control) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(toplevel));
  const KeyCode control_key = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode code = XKeysymToKeycode(display, key);  // GDK's key values are X key symbols
  if (code == 0) return false;
  // Control goes down before the key and comes up after it, so both key events carry the modifier
  // and none stays held.
  if (control) XTestFakeKeyEvent(display, control_key, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(display, control_key, False, CurrentTime);
  XSync(display, False);
  return true;
}

}  // namespace vorn::testing
