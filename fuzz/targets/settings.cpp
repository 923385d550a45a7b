// The settings file: whatever it holds, what is read writes back and reads back the same.
#include "ground/settings.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto settings = vorn::parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!settings) return 0;
  const std::string written = vorn::serialize_settings(*settings);
  auto again = vorn::parse_settings(written);
  if (!again || vorn::serialize_settings(*again) != written) std::abort();
  return 0;
}
