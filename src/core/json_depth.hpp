#pragma once
// Nesting limits for JSON read from outside: the library copies and writes nested values
// recursively, so a text nested deeply enough overflows the stack long before memory runs out.
#include "core/json.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace vorn {

// Far beyond any real record, and shallow enough for a worker thread's stack.
inline constexpr std::size_t max_json_depth = 256;

// Whether arrays and objects in the text nest deeper than `levels`. Strings are skipped, so this
// is exact for valid JSON and harmless for anything else.
bool nested_deeper_than(std::string_view text, std::size_t levels);

// The library's own lenient reading (a repeated key keeps its last value) for lines other
// programs write, within `depth_limit`; nothing when the text is not one JSON value.
std::optional<Json> parse_json_lenient(std::string_view text, std::size_t depth_limit = max_json_depth);

}  // namespace vorn
