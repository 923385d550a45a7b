#pragma once
// Bringing the dedicated browser's windows forward for the person.
#include "browserhost/chromium_launch.hpp"

namespace vorn {

// False when the browser no longer runs or shows no window on the display.
bool bring_to_front(ChromeChild& chrome);

}  // namespace vorn
