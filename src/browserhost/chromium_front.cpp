/*
 * Raises a browser's windows by its process id, provided it still runs.
 */
#include "browserhost/chromium_front.hpp"

#include "platform/window_front.hpp"

namespace vorn {

bool bring_to_front(ChromeChild& chrome) { return chrome_running(chrome) && raise_process_windows(chrome.pid); }

}  // namespace vorn
