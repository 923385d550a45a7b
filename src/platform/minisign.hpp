#pragma once
// Release signatures in minisign's format: Ed25519 over the file itself ("Ed", the legacy form)
// or over its BLAKE2b-512 digest ("ED", the prehashed form), plus a second Ed25519 signature
// binding the trusted comment to the first.
//
// Public-key file, two lines:
//   untrusted comment: <text>
//   Base64 of "Ed" + key id (8 bytes) + Ed25519 public key (32 bytes)
// Signature file, four lines:
//   untrusted comment: <text>
//   Base64 of "Ed" or "ED" + key id (8 bytes) + signature (64 bytes)
//   trusted comment: <text>
//   Base64 of the signature (64 bytes) over the line-two signature followed by the trusted comment
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorn {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> public_key;
};

// The key as the configuration carries it: the Base64 text of the whole public-key file.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view file_base64);

// Checks `data` against the text of a signature file; the answer is the sentence for the person.
std::expected<void, std::string> verify_minisign(const MinisignKey& key, std::string_view data,
                                                 std::string_view signature_file);

}  // namespace vorn
