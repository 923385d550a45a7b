#pragma once
// The address of one portal request, built from the service's base address and a portal path,
// refused whenever URL parsing would make it point anywhere else.
#include "core/url.hpp"

#include <optional>
#include <string_view>

namespace vorn {

inline constexpr std::string_view portal_prefix = "/api/portal";

// `path` starts with "/" and may carry a query after "?".
std::optional<Url> portal_url(std::string_view server, std::string_view path);

// "brw_" followed by 12 lower-case hex digits.
bool is_browser_id(std::string_view text);

}  // namespace vorn
