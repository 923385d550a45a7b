/*
 * Finds the X11 windows of one process by their _NET_WM_PID property and asks the window manager
 * to activate them. raise_process_windows opens its own display connection, lets collect_windows
 * walk the window tree with window_pid as the test, then sends one request per match. The walk and
 * the requests both run under a temporary error handler, which must stay in place until the final
 * sync.
 */
#include "platform/window_front.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <vector>

namespace vorn {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

std::optional<pid_t> window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  std::optional<pid_t> pid;
  // Xlib hands over 32-bit property items as an array of long, eight bytes each on 64-bit Linux,
  // hence the read through unsigned long.
  if (data && type == XA_CARDINAL && format == 32 && count == 1)
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// The visible windows carrying the process's id, looked for among the root's children and, for
// window managers that reparent them into frames, one level below.
void collect_windows(Display* display, Window parent, int depth, pid_t pid, Atom pid_atom, std::vector<Window>& out) {
  Window root = 0, parent_of = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &parent_of, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // A window under an unmapped parent is not viewable either, so skipping the whole subtree
    // loses nothing.
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    // A match is not searched further. A window without the property gives nullopt, which equals
    // no pid.
    if (window_pid(display, children[i], pid_atom) == pid)
      out.push_back(children[i]);
    else if (depth > 0)
      collect_windows(display, children[i], depth - 1, pid, pid_atom, out);
  }
  if (children) XFree(children);
}

// Errors about windows that vanished while being looked at are expected, not fatal.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool raise_process_windows(pid_t pid) {
  if (pid <= 0) return false;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return false;
  // Xlib keeps one error handler for the whole process, not one per display, so the previous one
  // has to be put back.
  auto previous = XSetErrorHandler(ignore_errors);
  Display* d = display.get();
  const Window root = DefaultRootWindow(d);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const Atom active_atom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  std::vector<Window> windows;
  collect_windows(d, root, 1, pid, pid_atom, windows);
  for (Window window : windows) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = active_atom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: window managers honour it without focus-stealing rules
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XMapRaised(d, window);
  }
  // Requests are only queued until here; the sync brings their errors in while ignore_errors is
  // still installed.
  XSync(d, False);
  XSetErrorHandler(previous);
  return !windows.empty();
}

}  // namespace vorn
