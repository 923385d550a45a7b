#pragma once

namespace vorn {

// Where a window stands, in the desktop's pixels; its size is the one it has when not maximised.
// The shell reads and sets it, the settings keep it.
struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool operator==(const WindowPlace&) const = default;
};

}  // namespace vorn
