#pragma once
// Bringing another program's windows to the front of the desktop, for the dedicated browser.
#include <sys/types.h>

namespace vorn {

// Asks the window manager of the X display ($DISPLAY) to activate every visible top-level window
// that the process `pid` owns, raising them too where no window manager acts on the request.
// False without an X display or when the process shows no window.
bool raise_process_windows(pid_t pid);

}  // namespace vorn
