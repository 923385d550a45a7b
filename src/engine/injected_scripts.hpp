#pragma once
// The two scripts every page and frame gets before its own: one takes away every way to open a
// socket that request interception cannot see, one keeps referrers to the page's own site.
#include <string_view>

namespace vorn::engine {

std::string_view socket_removal_script();
std::string_view referrer_meta_script();

}  // namespace vorn::engine
