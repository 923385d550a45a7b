#pragma once
// A form submission as it leaves the browser, described twice: from the record the person
// approved (describe_form) and from the paused request that carries it (decode_form_post). Only
// a request equal to the approved description, field by field, may leave.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace vorn::engine {

struct FileValue {
  std::string file_name;
  std::string digest;  // SHA-256 of the file's bytes, lowercase hexadecimal
  bool operator==(const FileValue&) const = default;
};

struct FormField {
  std::string name;
  std::variant<std::string, FileValue> value;
  bool operator==(const FormField&) const = default;
};

struct FormPost {
  std::string method;   // "GET" or "POST"
  std::string action;   // without fragment; for GET also without query
  std::string enctype;  // empty for GET
  std::vector<FormField> fields;
  bool operator==(const FormPost&) const = default;
};

// The file the person approved for a form's file input.
struct UploadDescription {
  std::string field;
  std::string file_name;
  std::string digest;
};

// What the engine keeps of an approved submission while it waits for its request.
struct ApprovedSubmission {
  std::uint32_t tab = 0;
  std::optional<std::string> request_key;  // set once a request matched
  FormPost expected;
  std::string file_token;                 // stands in for file bytes Chrome leaves out
  std::optional<std::string> upload_digest;
  // The expected post without the submitting control's own entry, when it has one: what the
  // browser sends when the page submits the form itself or disables the button first.
  std::optional<FormPost> without_button;
};

// Nothing when the record is not well formed. The submitting control's own entry (type "button")
// is expected like any other: every kind of send submits with the control the person approved.
std::optional<FormPost> describe_form(const Json& record, const std::optional<UploadDescription>& upload);

// `request` is the paused request's `request` object (url, method, headers, post data);
// `current_tab` the engine's current tab. True only for exactly the approved submission.
bool decode_form_post(const ApprovedSubmission* approved, std::optional<std::uint32_t> current_tab,
                      const Json& request);

// True when the request is the approved submission but for the submitting control's own entry.
bool drops_only_the_button(const ApprovedSubmission* approved, std::optional<std::uint32_t> current_tab,
                           const Json& request);

// Every CR LF, lone CR and lone LF becomes CR LF, as browsers send form values.
std::string normalize_line_breaks(std::string_view text);

}  // namespace vorn::engine
