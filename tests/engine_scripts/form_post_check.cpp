// Decides one captured form request against the record it was sent from, as the engine would:
// reads {"record", "upload", "request"} as JSON on standard input and prints "match" or "no match".
#include <iostream>
#include <iterator>

#include "core/json.hpp"
#include "engine/form_post.hpp"

int main() {
  using namespace vorn::engine;
  std::string input(std::istreambuf_iterator<char>(std::cin), {});
  auto capture = vorn::Json::parse(input);
  std::optional<UploadDescription> upload;
  if (capture["upload"].is_object())
    upload = UploadDescription{capture["upload"]["field"], capture["upload"]["file_name"], capture["upload"]["digest"]};
  auto expected = describe_form(capture["record"], upload);
  if (!expected) {
    std::cout << "bad record\n";
    return 1;
  }
  ApprovedSubmission approved{1, std::nullopt, *expected, "vorn-file-5f0c6f0e-3b8a-4d5e-9c1a-2f8e7d6c5b4a",
                              upload ? std::optional(upload->digest) : std::nullopt};
  std::cout << (decode_form_post(&approved, 1, capture["request"]) ? "match" : "no match") << "\n";
}
