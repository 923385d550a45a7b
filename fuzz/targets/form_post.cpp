// Form submissions: the approved record and the paused request that must match it.
#include "core/json.hpp"
#include "engine/form_post.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vorn::engine::normalize_line_breaks(text);
  auto value = vorn::parse_json_strict(text);
  if (!value || !value->is_object()) return 0;
  // The same object serves as the approved record and as the request, so either reader sees
  // every shape the fuzzer finds.
  const vorn::engine::UploadDescription upload{"file", "a.txt", std::string(64, 'a')};
  auto form = vorn::engine::describe_form(*value, upload);
  vorn::engine::ApprovedSubmission approved;
  approved.tab = 1;
  approved.file_token = "vorn-file-token";
  if (form) approved.expected = *form;
  vorn::engine::decode_form_post(&approved, 1, *value);
  if (auto request = value->find("request"); request != value->end()) vorn::engine::decode_form_post(&approved, 1, *request);
  return 0;
}
