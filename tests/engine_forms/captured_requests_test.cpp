// Form requests recorded from Chromium's Fetch.requestPaused (tests/engine_scripts records them
// again with VORN_RECORD_CAPTURES=1), decided against the records they were sent from.
#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "engine/form_post.hpp"
#include "support/fixtures.hpp"

namespace vorn::engine {
namespace {

// One recorded form submission: the record it was sent from, the upload that went with it if there
// was one, and the paused request.
struct Capture {
  Json record;
  std::optional<UploadDescription> upload;
  Json request;
};

// An upload member that is not an object, such as null, leaves the optional empty.
Capture load(const std::string& name) {
  auto capture = Json::parse(testing::read_file(testing::fixture("engine_forms/" + name + ".json")));
  std::optional<UploadDescription> upload;
  if (capture["upload"].is_object())
    upload = UploadDescription{capture["upload"]["field"], capture["upload"]["file_name"], capture["upload"]["digest"]};
  return {capture["record"], upload, capture["request"]};
}

// Turns the record into the expected post, wraps it as an approval and lets decode_form_post judge
// the request. Tab 3 stands on both sides, so the tab cannot cause a refusal here. A record that
// describe_form rejects also gives false.
bool decides(const Capture& capture) {
  auto expected = describe_form(capture.record, capture.upload);
  if (!expected) return false;
  ApprovedSubmission approved{3, std::nullopt, *expected, "vorn-file-5f0c6f0e-3b8a-4d5e-9c1a-2f8e7d6c5b4a",
                              capture.upload ? std::optional(capture.upload->digest) : std::nullopt};
  return decode_form_post(&approved, 3, capture.request);
}

TEST(CapturedRequests, MatchTheirRecords) {
  for (const char* name : {"urlencoded", "get", "multipart"}) EXPECT_TRUE(decides(load(name))) << name;
}

TEST(CapturedRequests, AnyChangeRefuses) {
  // Each case reloads its fixture and changes one side, the record, the request or the upload;
  // MatchTheirRecords shows that the same fixtures pass unchanged.
  auto urlencoded = load("urlencoded");
  urlencoded.record["fields"][1][1] = "first line\nsecond + line!";
  EXPECT_FALSE(decides(urlencoded)) << "a value the person did not approve";

  auto get = load("get");
  // The added text starts with an ampersand, so the recorded address must already carry a query
  // for this to be one more field.
  get.request["url"] = get.request["url"].get<std::string>() + "&extra=1";
  EXPECT_FALSE(decides(get)) << "a field more";

  auto multipart = load("multipart");
  // This dereferences the optional, so the multipart fixture must hold an upload object.
  multipart.upload->file_name = "other.pdf";
  EXPECT_FALSE(decides(multipart)) << "another file name";
  auto posted = load("multipart");
  posted.request["url"] = "http://127.0.0.1:8123/elsewhere";
  EXPECT_FALSE(decides(posted)) << "another address";
}

}  // namespace
}  // namespace vorn::engine
