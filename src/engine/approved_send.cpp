/*
 * Covers an approved send from request to report. The request is first read into checked fields
 * and a description of the post the record stands for; arming then wraps that description in a
 * fresh submission state, which is filled in while the send is watched; finally that state is
 * turned into the answer or into an error that says why nothing was sent. Nothing here talks to
 * the browser.
 */
#include "engine/approved_send.hpp"

#include <algorithm>

#include "core/ids.hpp"
#include "engine/approval_summary.hpp"
#include "engine/uploads.hpp"

namespace vorn::engine {

namespace {

constexpr std::uint64_t max_upload_bytes = 10'000'000;

const OpError bad_request = OpError::plain("bad_request");

// A page limit: absent or null gives the default; anything but an integer within range is refused.
std::optional<std::size_t> page_limit(const LinkRequest& request, std::string_view name, std::size_t fallback,
                                      std::size_t most) {
  const Json* value = json_field(request, name);
  if (!value || value->is_null()) return fallback;
  auto number = json_unsigned(*value);
  // The upper limit itself is allowed: with `most` at 400, 400 passes and 401 is refused.
  if (!number || *number > most) return std::nullopt;
  return static_cast<std::size_t>(*number);
}

// Both bounds are inclusive and count bytes, not characters. A missing member and a wrong type
// give the same empty result as a wrong length.
std::optional<std::string> text_within(const LinkRequest& request, std::string_view name, std::size_t min,
                                       std::size_t max) {
  const Json* value = json_field(request, name);
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() < min || text.size() > max) return std::nullopt;
  return text;
}

}  // namespace

// Checks run from the plain fields to the upload and end with the form's description, so a caller
// holding a result has both a complete request and the post to expect. The first failed check
// decides the error.
std::expected<SendApprovedRequest, OpError> read_send_approved(const LinkRequest& request,
                                                                   std::optional<std::string> upload_bytes) {
  SendApprovedRequest send;
  auto elements = page_limit(request, "elements", 40, 400);
  auto text = page_limit(request, "text", 3000, 40000);
  if (!elements || !text) return std::unexpected(bad_request);
  send.elements = *elements;
  send.text = *text;

  auto id = text_within(request, "approval.id", 1, 200);
  auto kind = text_within(request, "kind", 0, 16);
  auto fingerprint = text_within(request, "fingerprint", 0, 4000);
  auto url = text_within(request, "url", 0, 8000);
  const Json* submission = json_field(request, "submission");
  // An empty kind passes the length check but is refused here, as it is none of the three words.
  // An empty fingerprint or url is accepted.
  if (!id || !kind || (*kind != "click" && *kind != "enter" && *kind != "upload") || !fingerprint || !url ||
      !submission || !submission->is_object())
    return std::unexpected(bad_request);
  send.approval_id = *id;
  send.kind = *kind;
  send.fingerprint = *fingerprint;
  send.url = *url;
  send.submission = *submission;

  const bool has_upload = json_group_present(request, "upload");
  // Refuses both mismatches: upload members on a click or enter, and an upload without them.
  if (has_upload != (send.kind == "upload")) return std::unexpected(bad_request);

  std::optional<UploadDescription> described;
  if (has_upload) {
    auto field = text_within(request, "upload.field", 0, 1000);
    auto name = text_within(request, "upload.name", 0, SIZE_MAX);
    auto sha256 = text_within(request, "upload.sha256", 0, SIZE_MAX);
    const Json* length_value = json_field(request, "upload.bytes");
    auto length = length_value ? json_unsigned(*length_value) : std::nullopt;
    if (!field || !name || !sha256 || !length) return std::unexpected(bad_request);
    // The declared length is tested before the digest is checked, so an oversized upload is told
    // as "too_big" and not as "not_whole".
    if (*length > max_upload_bytes) return std::unexpected(OpError::plain("too_big"));
    auto bytes = check_upload_sha256(std::move(upload_bytes), *length, *sha256);
    if (!bytes) return std::unexpected(OpError::with_detail("bad_request", "not_whole"));
    if (!check_upload_name(*name)) return std::unexpected(bad_request);
    // Lowered only after the check, so that the stored digest and the described one share one
    // spelling. The unsigned char parameter matters, since std::tolower is undefined for negative
    // values.
    std::ranges::transform(*sha256, sha256->begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only the bytes are moved; the other three are copied because the description below reads
    // them again.
    send.upload = SendApprovedRequest::Upload{*field, *name, *sha256, std::move(*bytes)};
    described = UploadDescription{*field, *name, *sha256};
  }

  auto expected = describe_form(send.submission, described);
  if (!expected) return std::unexpected(bad_request);
  send.expected = std::move(*expected);
  // The entry is dropped from a copy, as the record itself must stay as approved for the later
  // comparison with the live page. Without such an entry the alternative stays empty.
  if (Json without = send.submission; drop_button_entry(without)) send.expected_without_button = describe_form(without, described);
  return send;
}

ApprovedSend arm_approved_send(std::string approval_id, FormPost expected, std::uint32_t tab,
                               std::optional<std::string> upload_digest) {
  ApprovedSend send;
  send.approval_id = std::move(approval_id);
  send.submission.tab = tab;
  send.submission.expected = std::move(expected);
  // A new id on each arming keeps the tokens of two sends apart.
  send.submission.file_token = "vorn-file-" + new_uuid();
  send.submission.upload_digest = std::move(upload_digest);
  return send;
}

// An empty `taken` means no submission was armed any more and is reported as "no_request".
std::expected<Json, OpError> send_outcome(const std::optional<ApprovedSend>& taken) {
  // Why nothing left: the page sent something else than approved, or nothing at all.
  if (!taken || (!taken->gone_out && !taken->outcome_detail))
    return std::unexpected(OpError::with_detail("not_left", taken && taken->unmatched ? "not_matched" : "no_request"));
  if (!taken->gone_out) return std::unexpected(OpError::with_detail("not_sent", "address_refused"));
  // An outcome detail overrides an answer: with both set, "answered" is false and "error" holds
  // the detail. "timeout" is used only when there is neither.
  Json sent{{"method", taken->submission.expected.method},
            {"url", taken->url.value_or("")},
            {"left", true},
            {"answered", taken->answered && !taken->outcome_detail}};
  if (taken->outcome_detail)
    sent["error"] = *taken->outcome_detail;
  else if (!taken->answered)
    sent["error"] = "timeout";
  if (taken->location)
    sent["redirect"] = {{"status", taken->status}, {"to", *taken->location}, {"followed", taken->followed}};
  return sent;
}

}  // namespace vorn::engine
