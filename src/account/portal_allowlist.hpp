#pragma once
// The portal paths the web interface may ask the service for. The rules come from
// config/portal-allowlist.json, the same table the interface's demo service checks against.
#include "core/api_error.hpp"

#include <string_view>

namespace vorn {

// Character rules on the whole path (query included), then the listed paths on the part before
// the first "?". Pure: no state, no allocation beyond the table built on first use.
bool portal_path_allowed(std::string_view path);

// The one refusal for a path that is not allowed: 403 "not an address the app may call".
ApiError portal_path_refusal();

}  // namespace vorn
