#pragma once
// Writing many JSON values into one buffer that the caller keeps, instead of a fresh text for each.
#include "core/json.hpp"

#include <string>

namespace vorn {

// Appends `dump_compact`'s form of the value to `out`.
void append_compact(const Json& value, std::string& out);

}  // namespace vorn
