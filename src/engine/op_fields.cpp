/*
 * Turns the raw fields of a request into checked values before an operation uses them. Each reader
 * fetches its field by name, checks its type and size, and returns either the value or an error,
 * so callers can rely on the limits without testing again. Nothing is clamped or repaired: a value
 * out of range fails the request. No state is kept between calls.
 */
#include "engine/op_fields.hpp"

#include "core/url.hpp"
#include "core/utf8.hpp"

namespace vorn::engine {

namespace {

constexpr std::size_t most_elements = 400;
constexpr std::size_t most_text = 40000;
constexpr std::uint64_t most_ref = 400;
// Limits named in bytes are compared with a string's size, the one named in characters with its
// UTF-8 character count.
constexpr std::size_t fingerprint_bytes = 3000;
constexpr std::size_t asked_address_characters = 400;
constexpr std::size_t private_value_count = 6000;
constexpr std::size_t private_value_bytes = 500;

std::unexpected<OpError> bad_request() { return std::unexpected(OpError::plain("bad_request")); }

// Absent or null: the default; otherwise a non-negative integer of at most `most`.
std::expected<std::size_t, OpError> optional_count(const LinkRequest& request, std::string_view name,
                                                   std::size_t fallback, std::size_t most) {
  const Json* value = json_field(request, name);
  if (!value || value->is_null()) return fallback;
  auto count = json_unsigned(*value);
  // With a limit of 400, 400 passes and 401 is refused. The check comes before the cast, which
  // therefore cannot lose bits.
  if (!count || *count > most) return bad_request();
  return static_cast<std::size_t>(*count);
}

// The host must be written where it belongs: a browser reads "https:///x" and "https:x" as the
// host "x", which is not the address that was asked for.
bool names_its_host(std::string_view address) {
  auto colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view rest = address.substr(colon + 1);
  return rest.size() > 2 && rest.starts_with("//") && std::string_view("/\\?#").find(rest[2]) == std::string_view::npos;
}

}  // namespace

std::expected<PageLimits, OpError> read_page_limits(const LinkRequest& request, std::size_t elements,
                                                    std::size_t text) {
  auto element_count = optional_count(request, "elements", elements, most_elements);
  if (!element_count) return std::unexpected(element_count.error());
  auto text_count = optional_count(request, "text", text, most_text);
  if (!text_count) return std::unexpected(text_count.error());
  return PageLimits{*element_count, *text_count};
}

std::expected<std::size_t, OpError> read_element_limit(const LinkRequest& request, std::size_t elements) {
  return optional_count(request, "elements", elements, most_elements);
}

std::expected<ControlRef, OpError> read_control_ref(const LinkRequest& request, std::string_view ref_name,
                                                    std::string_view fp_name) {
  // Zero is refused because refs start at 1, and the upper limit makes the number fit 32 bits.
  const Json* ref = json_field(request, ref_name);
  auto number = ref ? json_unsigned(*ref) : std::nullopt;
  if (!number || *number < 1 || *number > most_ref) return bad_request();
  auto fp = json_field_str(request, fp_name);
  if (!fp || fp->size() > fingerprint_bytes) return bad_request();
  return ControlRef{static_cast<std::uint32_t>(*number), std::move(*fp)};
}

std::expected<std::string, OpError> read_open_address(const LinkRequest& request) {
  auto address = json_field_str(request, "url");
  // The text is tested as written, before parsing, and returned as written too: the parsed form
  // serves the checks alone.
  if (!address || address->empty() || utf8_char_count(*address) > asked_address_characters || !names_its_host(*address))
    return bad_request();
  auto url = parse_url(*address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
    return bad_request();
  return std::move(*address);
}

std::expected<std::vector<std::string>, OpError> read_private_values(const LinkRequest& request) {
  const Json* values = json_field(request, "values");
  // Unlike the optional fields, this one has to be present: null says there are no values, absence
  // is an error.
  if (!values) return bad_request();
  std::vector<std::string> list;
  if (values->is_null()) return list;
  if (!values->is_array() || values->size() > private_value_count) return bad_request();
  for (const auto& value : *values) {
    // One bad entry refuses the whole list. The size is read through a reference, so an oversized
    // string is not copied first.
    if (!value.is_string() || value.get_ref<const std::string&>().size() > private_value_bytes) return bad_request();
    list.push_back(value.get<std::string>());
  }
  return list;
}

std::expected<bool, OpError> read_flag(const LinkRequest& request, std::string_view name) {
  const Json* value = json_field(request, name);
  if (!value || value->is_null()) return false;
  if (!value->is_boolean()) return bad_request();
  return value->get<bool>();
}

std::expected<std::string, OpError> read_bounded_text(const LinkRequest& request, std::string_view name,
                                                      std::size_t limit) {
  auto text = json_field_str(request, name);
  if (!text) return bad_request();
  if (utf8_char_count(*text) > limit) return std::unexpected(OpError::plain("too_big"));
  return std::move(*text);
}

}  // namespace vorn::engine
