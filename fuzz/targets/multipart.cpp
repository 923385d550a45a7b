// Multipart bodies: whatever the names and contents, the boundary only ever marks the parts, and
// the reader of a browser's form submissions reads back exactly the parts that were written.
#include "core/encoding.hpp"
#include "core/utf8.hpp"
#include "engine/form_post.hpp"
#include "net/multipart.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The reader undoes the escapes browsers write (%22, %0D, %0A) and nothing else, so text with a
// "%" of its own cannot read back as written; nor can a type that carries a line break.
bool reads_back(const std::string& text) { return text.find_first_of("%\r\n") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<vorn::MultipartPart> parts;
  bool plain = true;
  while (input.remaining_bytes() > 0 && parts.size() < 8) {
    vorn::MultipartPart part;
    part.name = input.ConsumeRandomLengthString(64);
    if (input.ConsumeBool()) part.file_name = input.ConsumeRandomLengthString(64);
    if (input.ConsumeBool()) part.content_type = input.ConsumeRandomLengthString(32);
    part.bytes = input.ConsumeRandomLengthString(512);
    plain = plain && reads_back(part.name) && (!part.file_name || reads_back(*part.file_name)) &&
            (!part.content_type || reads_back(*part.content_type));
    parts.push_back(std::move(part));
  }
  const vorn::MultipartBody body = vorn::encode_multipart_parts(parts);
  const auto at = body.content_type.find("boundary=");
  if (at == std::string::npos) std::abort();
  const std::string delimiter = "--" + body.content_type.substr(at + 9);
  std::size_t seen = 0;
  for (auto found = body.body.find(delimiter); found != std::string::npos; found = body.body.find(delimiter, found + 1))
    ++seen;
  if (seen != parts.size() + 1) std::abort();

  namespace engine = vorn::engine;
  engine::ApprovedSubmission approved;
  approved.tab = 1;
  approved.expected = {"POST", "https://shop.test/send", "multipart/form-data", {}};
  for (const auto& part : parts) {
    if (part.file_name)
      approved.expected.fields.push_back({part.name, engine::FileValue{*part.file_name, vorn::sha256_hex(part.bytes)}});
    else
      approved.expected.fields.push_back(
          {part.name, engine::normalize_line_breaks(vorn::utf8_lossy(part.bytes))});
  }
  const vorn::Json request = {{"method", "POST"},
                              {"url", "https://shop.test/send"},
                              {"headers", {{"Content-Type", body.content_type}}},
                              {"postData", vorn::utf8_lossy(body.body)}};
  const bool matched = engine::decode_form_post(&approved, 1, request);
  // postData is text: bytes that are not UTF-8 cannot arrive in it unchanged.
  if (plain && vorn::is_valid_utf8(body.body) && !matched) std::abort();
  return 0;
}
