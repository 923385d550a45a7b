#pragma once
// The media type of a file by its name's extension (compared without case), with
// "application/octet-stream" when there is none or the table does not know it.
#include <string_view>

namespace vorn {

std::string_view mime_type_for_name(std::string_view file_name);

}  // namespace vorn
