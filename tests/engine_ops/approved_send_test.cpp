/*
 * Checks the two ends of a send_approved operation. read_send_approved validates the JSON request
 * together with separately delivered file bytes and returns the parsed request with its expected
 * post, or an error code. send_outcome later turns the armed send, or its absence, into a result
 * object or an error. Most of the request checks sit in one table whose rows each change a valid
 * request.
 */
#include "engine/approved_send.hpp"

#include <gtest/gtest.h>

#include "core/encoding.hpp"

namespace vorn::engine {
namespace {

// The doc field is the one that upload() names, so a request with an upload has a file field to
// fill.
const Json record{{"page", "https://a.test/form"}, {"title", "Form"}, {"has_form", true},
                  {"action", "https://a.test/send"}, {"method", "post"}, {"enctype", "multipart/form-data"},
                  {"fields", Json::array({Json::array({"note", "hi", "text", ""}), Json::array({"doc", "", "file", ""})})},
                  {"button", Json::object()}, {"secret_filled", false}, {"odd", Json::array()}};

LinkRequest send_request(Json changes) {
  Json object{{"op", "send_approved"},     {"approval", {{"id", "ap-1"}, {"proof", "p"}}},
              {"kind", "click"},           {"fingerprint", "button|submit|Send|||https://a.test/send"},
              {"url", "https://a.test/form"}, {"submission", record}};
  // Top-level members are replaced whole, not merged. A row that gives just method for submission
  // therefore leaves an incomplete record, and a row that gives an approval id drops the proof.
  object.update(changes);
  return {object, find_link_op("send_approved")};
}

// These are 16 bytes; the length and the digest in upload() are derived from them.
const std::string file_bytes = "%PDF-1.4 figures";

// The changes apply to the inner upload object, and the result also sets kind to upload, ready to
// be passed to send_request.
Json upload(Json changes = Json::object()) {
  Json value{{"field", "doc"}, {"name", "r.pdf"}, {"sha256", sha256_hex(file_bytes)}, {"bytes", file_bytes.size()}};
  value.update(changes);
  return Json{{"kind", "upload"}, {"upload", value}};
}

// Joins code and detail with a slash, such as "bad_request/not_whole", so that one string
// comparison covers both.
std::string code_and_detail(const OpError& error) {
  return std::string(error.code) + (error.extras.contains("detail") ? "/" + error.extras["detail"].get<std::string>() : "");
}

std::string refusal(const std::expected<SendApprovedRequest, OpError>& result) {
  return result ? "accepted" : code_and_detail(result.error());
}

TEST(SendApproved, RequestChecks) {
  auto click = read_send_approved(send_request(Json::object()), std::nullopt);
  ASSERT_TRUE(click);
  // The request names neither elements nor text, so these are the defaults.
  EXPECT_EQ(click->elements, 40u);
  EXPECT_EQ(click->text, 3000u);
  EXPECT_EQ(click->expected.method, "POST");
  EXPECT_EQ(click->expected.enctype, "multipart/form-data");

  std::string upper = sha256_hex(file_bytes);
  // toupper needs a value in the range of unsigned char, hence the cast; the digits of the digest
  // stay as they are.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each row holds a reason, the changes, the delivered bytes and the expected result. Limits are
  // tested on both sides, such as an id of 200 and 201 bytes. The row that declares 10000001 bytes
  // delivers just 16 and still gets too_big, so the size limit is checked before the bytes are
  // compared with their description.
  const std::vector<std::tuple<const char*, Json, std::optional<std::string>, std::string>> cases = {
      {"approval id of 200 bytes", Json{{"approval", {{"id", std::string(200, 'a')}}}}, std::nullopt, "accepted"},
      {"empty approval id", Json{{"approval", {{"id", ""}}}}, std::nullopt, "bad_request"},
      {"approval id of 201 bytes", Json{{"approval", {{"id", std::string(201, 'a')}}}}, std::nullopt, "bad_request"},
      {"unknown kind", Json{{"kind", "press"}}, std::nullopt, "bad_request"},
      {"fingerprint too long", Json{{"fingerprint", std::string(4001, 'f')}}, std::nullopt, "bad_request"},
      {"submission not an object", Json{{"submission", "x"}}, std::nullopt, "bad_request"},
      {"record not well formed", Json{{"submission", {{"method", "post"}}}}, std::nullopt, "bad_request"},
      {"largest limits", Json{{"elements", 400u}, {"text", 40000u}}, std::nullopt, "accepted"},
      {"elements too many", Json{{"elements", 401u}}, std::nullopt, "bad_request"},
      {"elements as text", Json{{"elements", "10"}}, std::nullopt, "bad_request"},
      {"null elements is the default", Json{{"elements", nullptr}}, std::nullopt, "accepted"},
      {"a click with an upload", Json{{"upload", upload()["upload"]}}, file_bytes, "bad_request"},
      {"a click with a null upload", Json{{"upload", nullptr}}, std::nullopt, "accepted"},
      {"an upload", upload(), file_bytes, "accepted"},
      {"an upload without its member", Json{{"kind", "upload"}}, file_bytes, "bad_request"},
      {"upper-case digest", upload({{"sha256", upper}}), file_bytes, "accepted"},
      {"one byte short", upload(), file_bytes.substr(1), "bad_request/not_whole"},
      {"no bytes", upload(), std::nullopt, "bad_request/not_whole"},
      {"another digest", upload({{"sha256", sha256_hex("x")}}), file_bytes, "bad_request/not_whole"},
      {"too big", upload({{"bytes", 10000001u}}), file_bytes, "too_big"},
      {"length not a number", upload({{"bytes", "16"}}), file_bytes, "bad_request"},
      {"name with a slash", upload({{"name", "a/b.pdf"}}), file_bytes, "bad_request"},
      {"field name too long", upload({{"field", std::string(1001, 'f')}}), file_bytes, "bad_request"},
  };
  for (const auto& [why, changes, bytes, expected] : cases)
    EXPECT_EQ(refusal(read_send_approved(send_request(changes), bytes)), expected) << why;

  auto with_upload = read_send_approved(send_request(upload({{"sha256", upper}})), file_bytes);
  ASSERT_TRUE(with_upload);
  // The digest was sent in capitals and is stored in lower case, so it equals what sha256_hex
  // computes later for the bytes in the request.
  EXPECT_EQ(with_upload->upload->sha256, sha256_hex(file_bytes));
  EXPECT_EQ(with_upload->expected.fields.back(),
            (FormField{"doc", FileValue{"r.pdf", sha256_hex(file_bytes)}}));
}

TEST(SendApproved, Outcome) {
  auto refusal_of = [](const std::optional<ApprovedSend>& taken) {
    // A result is compared as dumped text, so the order of its members is part of what these
    // checks fix.
    auto outcome = send_outcome(taken);
    return outcome ? outcome->dump() : code_and_detail(outcome.error());
  };
  EXPECT_EQ(refusal_of(std::nullopt), "not_left/no_request");
  auto send = arm_approved_send("ap-1", FormPost{"POST", "https://a.test/send", "", {}}, 3, std::nullopt);
  EXPECT_TRUE(send.submission.file_token.starts_with("vorn-file-"));
  // The prefix has 10 characters, followed by the 36 of a UUID in text form.
  EXPECT_EQ(send.submission.file_token.size(), 10u + 36u);
  // An armed send that saw no request gives the same answer as no send at all.
  EXPECT_EQ(refusal_of(send), "not_left/no_request");
  send.unmatched = true;
  EXPECT_EQ(refusal_of(send), "not_left/not_matched");
  // The unmatched flag is still set, so a recorded detail takes precedence and turns not_left into
  // not_sent.
  send.outcome_detail = "address_refused";
  EXPECT_EQ(refusal_of(send), "not_sent/address_refused");

  send.outcome_detail.reset();
  // Once the request has gone out the result is an object rather than an error, although unmatched
  // is still true. Without an answer or a detail, the error reads timeout.
  send.gone_out = true;
  send.url = "https://a.test/send";
  EXPECT_EQ(refusal_of(send), R"({"method":"POST","url":"https://a.test/send","left":true,"answered":false,"error":"timeout"})");
  send.answered = true;
  // A redirect is reported with its status and target, and followed is false.
  send.status = 307;
  send.location = "https://a.test/next";
  EXPECT_EQ(refusal_of(send),
            R"({"method":"POST","url":"https://a.test/send","left":true,"answered":true,"redirect":{"status":307,"to":"https://a.test/next","followed":false}})");
  // A detail after the request has left overrides the answered flag, which is still true here: the
  // result says answered false and names the error, but keeps the redirect already seen.
  send.outcome_detail = "ConnectionReset";
  EXPECT_EQ(refusal_of(send),
            R"({"method":"POST","url":"https://a.test/send","left":true,"answered":false,"error":"ConnectionReset","redirect":{"status":307,"to":"https://a.test/next","followed":false}})");
}

}  // namespace
}  // namespace vorn::engine
