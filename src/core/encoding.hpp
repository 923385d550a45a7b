#pragma once
// Byte encodings and digests shared by every subsystem.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

using Bytes = std::vector<std::uint8_t>;

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Strict: padding required, no white space, nothing outside the alphabet.
std::optional<Bytes> base64_decode(std::string_view text);

// The URL-safe alphabet ("-" and "_"), without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
// Accepts the URL-safe alphabet with or without padding.
std::optional<Bytes> base64url_decode(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);
Bytes sha256(std::string_view bytes);
// HMAC-SHA-256 of `text` under `key`, in lower-case hex; empty when it cannot be computed.
std::string hmac_sha256_hex(std::string_view key, std::string_view text);

// Bytes from the operating system's entropy source; nothing when it fails.
std::optional<Bytes> random_bytes(std::size_t count);

// ZeroMQ's Z85: four bytes become five printable characters; the length must be a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace vorn
