/*
 * Maps each failure code to its name and sentence through one table, and builds the error answer
 * from both.
 */
#include "bridges/files_codes.hpp"

#include <array>
#include <utility>

namespace vorn {
namespace {

// Rows are found by the enumerator's number, so they must keep the order of FilesCode: too_large
// is 8 and picks the ninth row. A code added without a row makes at() throw.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> table{{
    {"files_off", "Files on this computer is off"},
    {"no_folders", "no folder has been chosen"},
    {"folder_gone", "the chosen folder is no longer there"},
    {"permission", "this computer hasn't let Vorn into that folder"},
    {"not_found", "nothing is there"},
    {"not_allowed", "that is never shown or read"},
    {"not_a_file", "it isn't an ordinary file"},
    {"not_text", "it isn't text"},
    {"too_large", "it is larger than can be sent"},
    {"too_many", "too many in a short time"},
    {"bad_request", "a field is missing or isn't what it should be"},
    {"unsupported", "not supported by Files on this computer yet"},
    {"failed", "failed"},
}};

}  // namespace

std::string_view files_code_name(FilesCode code) { return table.at(static_cast<std::size_t>(code)).first; }

std::string_view files_code_sentence(FilesCode code) { return table.at(static_cast<std::size_t>(code)).second; }

std::optional<std::uint64_t> json_whole(const Json& value) {
  // Unsigned values are taken first, so those above the signed 64-bit range stay whole. A signed 3
  // then gives 3, while -1 and 2.0 give nothing.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

Json files_error_answer(FilesCode code) {
  Json answer = Json::object();
  answer["error"] = std::string(files_code_sentence(code));
  answer["code"] = std::string(files_code_name(code));
  return answer;
}

}  // namespace vorn
