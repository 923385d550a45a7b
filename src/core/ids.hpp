#pragma once
#include <string>
#include <string_view>

namespace vorn {

// The one rule for every id that reaches a path, a file name or a route.
bool is_safe_id(std::string_view text);

// A random version-4 UUID, lower-case and hyphenated (36 characters).
std::string new_uuid();

// A random version-4 UUID as 32 lower-case hex digits without hyphens.
std::string new_uuid_hex();

}  // namespace vorn
