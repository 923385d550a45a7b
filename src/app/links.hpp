#pragma once
// The checks in front of the two ways the interface opens an address in the user's browser.
#include <expected>
#include <string>
#include <string_view>

namespace vorn {

// The web address to open (the parsed address in its normalised form), or
// "Only web addresses open in the browser".
std::expected<std::string, std::string> web_link_to_open(std::string_view text);

// The server address followed by a path of the service's pages, or "not a Vorn page".
std::expected<std::string, std::string> vorn_page_address(std::string_view server, std::string_view path);

}  // namespace vorn
