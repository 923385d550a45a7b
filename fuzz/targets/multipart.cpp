// The multipart writer: whatever the names and contents, the boundary only ever marks the parts.
#include "net/multipart.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<vorn::MultipartPart> parts;
  while (input.remaining_bytes() > 0 && parts.size() < 8) {
    vorn::MultipartPart part;
    part.name = input.ConsumeRandomLengthString(64);
    if (input.ConsumeBool()) part.file_name = input.ConsumeRandomLengthString(64);
    if (input.ConsumeBool()) part.content_type = input.ConsumeRandomLengthString(32);
    part.bytes = input.ConsumeRandomLengthString(512);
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
  return 0;
}
