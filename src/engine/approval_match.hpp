#pragma once
// Which live control may send an approved form: the one whose fresh submission record is the
// approved record, compared as JSON values.
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/json.hpp"

namespace vorn::engine {

// Objects: the same names with equal values, in any order; arrays: equal items in order; strings
// byte for byte; numbers only when both are integers or both are not, with the same value.
bool same_json_value(const Json& a, const Json& b);

// From the approve act's candidates ({ref, submission} each): with one candidate, its record must
// equal the approved one ("submission" otherwise); with none or several, the first whose record
// equals it ("control" otherwise). The chosen ref must be an unsigned integer ("control").
std::expected<std::uint64_t, std::string_view> choose_approved_control(const Json& candidates, const Json& submission);

}  // namespace vorn::engine
