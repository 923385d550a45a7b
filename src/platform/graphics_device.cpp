/*
 * Searches a folder for a render node open to reading and writing; a folder that cannot be opened
 * counts as having none.
 */
#include "platform/graphics_device.hpp"

#include <unistd.h>

namespace vorn {

bool has_graphics_device(const std::filesystem::path& devices) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(devices, error)) {
    if (entry.path().filename().native().starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace vorn
