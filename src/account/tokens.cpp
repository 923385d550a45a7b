/*
 * Converts sessions between stored JSON text and Tokens, and reads the service's token answer into
 * Issued. Both readers let record_members pick out the four values, then check their kinds
 * together, so a caller gets a complete record or an error. tokens_from_issued links the two by
 * turning a lifetime into a point in time.
 */
#include "account/tokens.hpp"

namespace vorn {

std::expected<Tokens, std::string> parse_tokens(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::unexpected(value.error());
  // The order here fixes the indices used below, and the names must match those serialize_tokens
  // writes, or saved sessions stop loading.
  static constexpr std::string_view names[] = {"access_token", "refresh_token", "device_id", "expires_at"};
  auto members = record_members(*value, names);
  if (!members) return std::unexpected(members.error());
  auto access = json_text(*(*members)[0]);
  auto refresh = json_text(*(*members)[1]);
  auto device = json_text(*(*members)[2]);
  auto expires = json_unsigned(*(*members)[3]);
  if (!access || !refresh || !device || !expires) return std::unexpected("invalid type in stored session");
  return Tokens{*access, *refresh, *device, *expires};
}

std::string serialize_tokens(const Tokens& tokens) {
  Json out = Json::object();
  out["access_token"] = tokens.access_token;
  out["refresh_token"] = tokens.refresh_token;
  out["device_id"] = tokens.device_id;
  out["expires_at"] = tokens.expires_at;
  return dump_compact(out);
}

std::expected<Issued, std::string> read_issued(const Json& value) {
  // The lifetime comes before the device id here, unlike in the stored form, so the indices differ
  // from parse_tokens.
  static constexpr std::string_view names[] = {"access_token", "refresh_token", "expires_in", "device_id"};
  auto members = record_members(value, names);
  if (!members) return std::unexpected(members.error());
  auto access = json_text(*(*members)[0]);
  auto refresh = json_text(*(*members)[1]);
  auto expires = json_unsigned(*(*members)[2]);
  auto device = json_text(*(*members)[3]);
  if (!access || !refresh || !expires || !device) return std::unexpected("invalid type in token answer");
  return Issued{*access, *refresh, *expires, *device, value.is_array()};
}

std::expected<Issued, std::string> parse_issued(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::unexpected(value.error());
  return read_issued(*value);
}

Tokens tokens_from_issued(const Issued& issued, std::uint64_t now) {
  // With now at 1000 and a lifetime of 3600, the session expires at 4600.
  return Tokens{issued.access_token, issued.refresh_token, issued.device_id, now + issued.expires_in};
}

}  // namespace vorn
