#pragma once
// Strict JSON reading on top of nlohmann's ordered_json: records whose file or wire form is
// checked must refuse what a lenient reader would accept (a key given twice, trailing text).
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

using Json = nlohmann::ordered_json;

// One JSON value; white space around it is allowed, anything else after it, empty input and a
// key repeated within one object are errors. The error is the reader's own sentence.
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// The members of a fixed record, read either from an object (any order, unknown keys ignored)
// or from an array holding exactly the values in the record's order. A missing member is an
// error. The result points into `value` and holds one entry per name.
std::expected<std::vector<const Json*>, std::string> record_members(const Json& value,
                                                                    std::span<const std::string_view> names);

// A value naming one of `names`: the name as text, or an object with exactly one entry whose key
// is the name and whose value is null. The result is the name's index; the error reads like the
// reader's own ("unknown variant `x`, expected one of `a`, `b`").
std::expected<std::size_t, std::string> read_unit_variant(const Json& value, std::span<const std::string_view> names);

// Typed reads of one member, strict about kinds. A non-negative integer written without a
// fraction or exponent is the only thing accepted as an unsigned number.
std::optional<std::string> json_text(const Json& value);
std::optional<std::uint64_t> json_unsigned(const Json& value);

// Compact form with the escapes this system writes: control characters as \u00xx in lower-case
// hex, everything else as UTF-8. Invalid UTF-8 is replaced rather than failing.
std::string dump_compact(const Json& value);
// Indented form: two spaces per level, ": " between key and value, no final line break.
std::string dump_pretty(const Json& value);

}  // namespace vorn
