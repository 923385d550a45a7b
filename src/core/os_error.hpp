#pragma once
#include <string>
#include <system_error>

namespace vorn {

// The system's description of an error, then " (os error N)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace vorn
