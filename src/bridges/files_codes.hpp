#pragma once
// The codes a Files request can fail with, and the sentence the assistant gets for each.
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn {

enum class FilesCode : std::uint8_t {
  files_off,
  no_folders,
  folder_gone,
  permission,
  not_found,
  not_allowed,
  not_a_file,
  not_text,
  too_large,
  too_many,
  bad_request,
  unsupported,
  failed,
};

std::string_view files_code_name(FilesCode code);
std::string_view files_code_sentence(FilesCode code);
// A whole number of zero or more, however the JSON value holds it; nothing for anything else
// (a fraction, a negative number, text).
std::optional<std::uint64_t> json_whole(const Json& value);

// {"error": sentence, "code": code}
Json files_error_answer(FilesCode code);

}  // namespace vorn
