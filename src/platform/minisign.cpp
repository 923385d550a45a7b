/*
 * Parses a minisign public key and checks data against a signature file. The parsed key supplies
 * the key id and the Ed25519 key for the check, which goes from the layout of the file to the key
 * id, then the signature over the data, and last the signature over the trusted comment. A failed
 * step returns at once with a sentence; success carries no value.
 */
#include "platform/minisign.hpp"

#include "core/encoding.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace vorn {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// sodium_init gives 1 when the library was already set up and a negative value on failure, so zero
// or more means ready. The static runs it once and keeps the outcome, a failure included.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The file's lines without their endings; one final line break is allowed, nothing after it.
std::vector<std::string_view> file_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\nb\n" gives two lines, as nothing is left after the last break; "a\nb\n\n" gives a third,
  // empty one, which the callers' exact line counts reject.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<Bytes> decode_sized(std::string_view text, std::size_t size) {
  auto bytes = base64_decode(trim(text));
  // The exact size keeps the fixed offsets that callers read from within bounds.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

bool ed25519_valid(const std::uint8_t* signature, const std::uint8_t* message, std::size_t length,
                   const MinisignKey& key) {
  return crypto_sign_verify_detached(signature, message, length, key.public_key.data()) == 0;
}

}  // namespace

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view file_base64) {
  const std::string invalid = "The update public key is not a valid minisign public key";
  auto file = base64_decode(trim(file_base64));
  if (!file) return std::unexpected(invalid);
  auto lines = file_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return std::unexpected(invalid);
  // 2 + 8 + 32 makes 42 bytes, so the key id starts at offset 2 and the public key at offset 10.
  auto raw = decode_sized(lines[1], 2 + 8 + 32);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(invalid);
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, std::string_view data,
                                                 std::string_view signature_file) {
  if (!sodium_ready()) return std::unexpected(std::string("The update's signature could not be checked"));
  const std::string unreadable = "The update's signature could not be read";
  auto lines = file_lines(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(unreadable);
  }
  auto raw = decode_sized(lines[1], 2 + 8 + 64);
  auto global = decode_sized(lines[3], 64);
  if (!raw || !global || (*raw)[0] != 'E') return std::unexpected(unreadable);
  const bool prehashed = (*raw)[1] == 'D';
  if (!prehashed && (*raw)[1] != 'd') return std::unexpected(unreadable);
  // Compared before any signature is checked, so that a different key gets its own message instead
  // of the general one.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), raw->begin() + 2)) {
    return std::unexpected(std::string("The update was signed with a different key"));
  }
  const std::uint8_t* signature = raw->data() + 10;

  const std::string not_valid = "The update's signature is not valid";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  if (prehashed) {
    // The largest digest size is 64 bytes, which makes this BLAKE2b-512; the signature then covers
    // these 64 bytes instead of the data.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    if (!ed25519_valid(signature, digest.data(), digest.size(), key)) return std::unexpected(not_valid);
  } else if (!ed25519_valid(signature, bytes, data.size(), key)) {
    return std::unexpected(not_valid);
  }

  // The trusted comment is signed together with the file's signature, so it cannot be swapped.
  std::string_view comment = lines[2].substr(trusted_prefix.size());
  // Only the 64 signature bytes go in, without the algorithm and key id before them, then the
  // comment without its prefix: a comment of 10 bytes makes a message of 74.
  std::vector<std::uint8_t> signed_comment(signature, signature + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!ed25519_valid(global->data(), signed_comment.data(), signed_comment.size(), key)) {
    return std::unexpected(not_valid);
  }
  return {};
}

}  // namespace vorn
