#pragma once
// Sending a form exactly as the person approved it: the request the assistant sends, the one
// armed submission the engine lets leave, and how its fate is told back.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "engine/browser_error.hpp"
#include "engine/form_post.hpp"
#include "linkops/link_ops.hpp"

namespace vorn::engine {

struct SendApprovedRequest {
  struct Upload {
    std::string field;
    std::string name;
    std::string sha256;  // lowercase
    std::string bytes;
  };
  std::size_t elements = 40;
  std::size_t text = 3000;
  std::string approval_id;
  std::string kind;  // "click", "enter" or "upload"
  std::string fingerprint;
  std::string url;
  Json submission;
  std::optional<Upload> upload;
  FormPost expected;  // what the approved record sends
  // The same without the submitting control's own entry, when the record lists one.
  std::optional<FormPost> expected_without_button;
};

// The field checks and the description of the approved record; `upload_bytes` is the request's
// input, when it carried one.
std::expected<SendApprovedRequest, OpError> read_send_approved(const LinkRequest& request,
                                                                   std::optional<std::string> upload_bytes);

// The one submission the engine lets leave, from arming to the answer of its site.
struct ApprovedSend {
  std::string approval_id;
  ApprovedSubmission submission;  // tab, request key, expected post, file token, upload digest
  std::optional<std::string> url;  // of the request that carried it
  bool gone_out = false;
  bool unmatched = false;  // a request of the form's page left it that was not the approved one
  // That request was the approved one but for the submitting control's own entry, which the page
  // left out (it submitted the form itself, or disabled the button first).
  bool button_dropped = false;
  // The page whose own scripts run while the send is watched, until its request is matched.
  std::optional<std::string> scripts_running;
  std::optional<std::string> outcome_detail;
  std::vector<bool> response_decisions;  // at most 64; true: answered with the Sent page
  std::uint32_t session_response_pauses = 0;
  std::uint32_t browser_response_pauses = 0;
  std::int64_t status = 0;
  std::optional<std::string> location;
  bool followed = false;
  bool answered = false;
};

// A fresh armed submission with its own file token.
ApprovedSend arm_approved_send(std::string approval_id, FormPost expected, std::uint32_t tab,
                               std::optional<std::string> upload_digest);

// The sent object for a submission taken back after its wait, or why nothing was sent.
std::expected<Json, OpError> send_outcome(const std::optional<ApprovedSend>& taken);

}  // namespace vorn::engine
