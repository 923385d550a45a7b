#pragma once
// Whether the web view can draw with a graphics device. Without one (a virtual machine, a remote
// or virtual display) WebKit's GPU compositing runs on software GL, which compiles its shaders on
// the processor: about a second before the first frame and 120 MB more, with no gain in return.
#include <filesystem>

namespace vorn {

// True when `devices` (the kernel's DRM folder) holds a render node this user may open.
bool has_graphics_device(const std::filesystem::path& devices = "/dev/dri");

}  // namespace vorn
