// Strict JSON: anything parsed prints back to text that parses to the same value.
#include "core/json.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = vorn::parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto again = vorn::parse_json_strict(vorn::dump_compact(*value));
  if (!again || *again != *value) std::abort();
  return 0;
}
