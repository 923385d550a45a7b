#pragma once
// The stored session of one service address and the service's token answer.
#include "core/json.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorn {

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  std::string device_id;
  std::uint64_t expires_at = 0;  // Unix seconds
  bool operator==(const Tokens&) const = default;
};

struct Issued {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;
  std::string device_id;
  bool from_array = false;  // read from the array form rather than an object
};

// Object (any order, unknown members ignored) or array of the four values in field order; a
// missing or repeated member, a wrong kind or trailing text is refused.
std::expected<Tokens, std::string> parse_tokens(std::string_view text);
// Compact JSON object, members in field order.
std::string serialize_tokens(const Tokens& tokens);

std::expected<Issued, std::string> parse_issued(std::string_view text);
std::expected<Issued, std::string> read_issued(const Json& value);
Tokens tokens_from_issued(const Issued& issued, std::uint64_t now);

}  // namespace vorn
