/*
 * Turns errno values and error codes into readable text.
 */
#include "core/os_error.hpp"

#include <cstring>

namespace vorn {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The buffer may stay unfilled, so only the returned pointer counts.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);  // GNU form: returns the text
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  // On Linux both categories carry errno values.
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

}  // namespace vorn
