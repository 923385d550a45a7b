/*
 * Turns loosely typed JSON from the interface into the request structs, or into a sentence saying
 * which field is wrong. Small readers handle one field each, in required and optional forms, and
 * the two record readers call them in turn and stop at the first failure. Optional fields treat
 * null like absence, while required ones report null as a wrong type. Base64 text is only checked
 * to be a string here; decoding comes later, when the upload form is built.
 */
#include "account/portal_requests.hpp"

#include <algorithm>

namespace vorn {

namespace {

using Reason = std::unexpected<std::string>;

std::string missing(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string wrong(std::string_view name, std::string_view expected) {
  return "invalid type for field `" + std::string(name) + "`: expected " + std::string(expected);
}

// A member that may be absent or null.
const Json* optional_member(const Json& record, std::string_view name) {
  // The pointer refers into `record`, so it is valid only while that record lives unchanged.
  auto found = record.find(name);
  return found == record.end() || found->is_null() ? nullptr : &*found;
}

std::expected<std::string, std::string> required_text(const Json& record, std::string_view name) {
  auto found = record.find(name);
  if (found == record.end()) return Reason(missing(name));
  if (!found->is_string()) return Reason(wrong(name, "a string"));
  return found->get<std::string>();
}

// Two layers: an error means a wrong type, while success holding nullopt means the field was not
// given. Callers must test the outer layer before reading the inner one.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& record, std::string_view name) {
  const Json* value = optional_member(record, name);
  if (!value) return std::nullopt;
  if (!value->is_string()) return Reason(wrong(name, "a string"));
  return value->get<std::string>();
}

std::expected<std::optional<std::uint64_t>, std::string> optional_whole(const Json& record, std::string_view name) {
  const Json* value = optional_member(record, name);
  if (!value) return std::nullopt;
  auto whole = json_unsigned(*value);
  if (!whole) return Reason(wrong(name, "a whole number 0 or more"));
  return *whole;
}

std::expected<UploadFile, std::string> read_upload_file(const Json& value) {
  // A bad element is reported under "files", since it has no field name of its own.
  if (!value.is_object()) return Reason(wrong("files", "a list of file records"));
  auto name = required_text(value, "name");
  if (!name) return Reason(name.error());
  auto mime = optional_text(value, "mime");
  if (!mime) return Reason(mime.error());
  auto data = required_text(value, "data_b64");
  if (!data) return Reason(data.error());
  return UploadFile{std::move(*name), std::move(*mime), std::move(*data)};
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_fields(const Json& record) {
  // A list of pairs instead of a map, so order and repeated names survive: [["a","1"],["a","2"]]
  // yields two entries. Absent or null gives an empty list.
  std::vector<std::pair<std::string, std::string>> fields;
  const Json* value = optional_member(record, "fields");
  if (!value) return fields;
  // The array and size tests come first because the indexing after them relies on both.
  auto is_pair = [](const Json& p) { return p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string(); };
  // Every pair is checked before any is copied, so the loop below can read the texts without
  // further tests.
  if (!value->is_array() || !std::ranges::all_of(*value, is_pair)) return Reason(wrong("fields", "a list of [name, value] texts"));
  for (const auto& pair : *value) fields.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  return fields;
}

}  // namespace

std::expected<ApiReq, std::string> read_api_req(const Json& value) {
  if (!value.is_object()) return Reason("invalid type: expected a request record");
  ApiReq req;
  auto method = required_text(value, "method");
  if (!method) return Reason(method.error());
  auto path = required_text(value, "path");
  if (!path) return Reason(path.error());
  auto timeout = optional_whole(value, "timeout_ms");
  if (!timeout) return Reason(timeout.error());
  req.method = std::move(*method);
  req.path = std::move(*path);
  // Any JSON other than null counts as a body, including false, 0 and an empty object.
  if (const Json* body = optional_member(value, "body")) req.body = *body;
  req.timeout_ms = *timeout;
  return req;
}

std::expected<UploadReq, std::string> read_upload_req(const Json& value) {
  if (!value.is_object()) return Reason("invalid type: expected an upload record");
  UploadReq req;
  auto path = required_text(value, "path");
  if (!path) return Reason(path.error());
  auto fields = read_fields(value);
  if (!fields) return Reason(fields.error());
  auto field = optional_text(value, "field");
  if (!field) return Reason(field.error());
  auto timeout = optional_whole(value, "timeout_ms");
  if (!timeout) return Reason(timeout.error());
  // Looked up directly and not as an optional member, so null is a type error here and absence a
  // missing field. An empty list is accepted.
  auto files = value.find("files");
  if (files == value.end()) return Reason(missing("files"));
  if (!files->is_array()) return Reason(wrong("files", "a list of file records"));
  for (const auto& file : *files) {
    auto read = read_upload_file(file);
    if (!read) return Reason(read.error());
    req.files.push_back(std::move(*read));
  }
  req.path = std::move(*path);
  req.fields = std::move(*fields);
  // The outer value is the successful read, the inner one the text itself. When the inner one is
  // absent, the struct's default "files" stays.
  if (*field) req.field = std::move(**field);
  req.timeout_ms = *timeout;
  return req;
}

std::chrono::milliseconds portal_time_limit(std::optional<std::uint64_t> timeout_ms, std::chrono::milliseconds fallback) {
  if (!timeout_ms) return fallback;
  // Clamped while still unsigned, so a huge number cannot overflow the signed millisecond count.
  // 200 becomes 1,000, 45,000 stays as it is and 900,000 becomes 300,000.
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(*timeout_ms, 1'000, 300'000));
}

}  // namespace vorn
