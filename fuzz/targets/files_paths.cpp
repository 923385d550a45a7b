// The paths and names the assistant asks Files for.
#include "bridges/files_rules.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vorn::check_relative_path(text);
  vorn::trim_name_end(text);
  vorn::is_sensitive_name(text);
  vorn::has_key_extension(text);
  // The second path is cut from the first, so they share leading text: "a/b/cd" has 6 bytes and is
  // paired with its first 3, "a/b".
  const auto half = text.substr(0, text.size() / 2);
  vorn::relative_components(std::filesystem::path(std::string(text)), std::filesystem::path(std::string(half)));
  return 0;
}
