// The application's own addresses as the desktop hands them over.
#include "ground/deep_link.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::parse_deep_link(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
