#pragma once
// The rule for the service address the user types in the settings: an https address, or an http
// address of a local host, reduced to scheme, host and port.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Shown at the end of the sentences that ask for a better address.
inline constexpr std::string_view example_server_address = "https://vorn.example.com";

struct ServerAddress {
  std::optional<std::string> stored;  // null when the built-in service is meant
  std::string in_use;                 // the address now in use, the command's answer
};

// The stored value and the answer, or the sentence that tells the user what to fix.
std::expected<ServerAddress, std::string> normalize_server_address(std::string_view typed);

// Hosts that may be reached over plain http; `host` as the URL parser gives it (lower case).
bool is_local_host(std::string_view host);

}  // namespace vorn
