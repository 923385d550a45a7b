/*
 * Covers both halves of deciding whether a browser request is the form that was approved.
 * describe_form turns a form record, with an optional upload, into a FormPost holding the method,
 * address, encoding and ordered fields that should be sent. decode_form_post reads a paused
 * request and compares it with such a FormPost for one tab. The second half builds its expected
 * posts by hand, so a failure there does not depend on describe_form.
 */
#include "engine/form_post.hpp"

#include <gtest/gtest.h>

#include "core/encoding.hpp"

namespace vorn::engine {
namespace {

// Builds a full record in which a test varies the method, action, encoding and fields. A field
// entry is a list of name, value, kind and, where present, a label.
Json record(std::string method, std::string action, std::string enctype, Json fields) {
  return Json{{"page", "https://shop.test/p"}, {"title", "t"},      {"has_form", true},
              {"action", action},              {"method", method},  {"enctype", enctype},
              {"fields", fields},              {"button", Json::object()}, {"secret_filled", false},
              {"odd", Json::array()}};
}

FormField text(std::string name, std::string value) { return {std::move(name), std::move(value)}; }
// A file field is compared by file name and content digest, so the bytes themselves are not kept
// in the expected post.
FormField file(std::string name, std::string file_name, std::string digest) {
  return {std::move(name), FileValue{std::move(file_name), std::move(digest)}};
}

TEST(DescribeForm, AddressMethodAndEncoding) {
  auto get = describe_form(record("get", "https://a.test/s?x=1#top", "application/x-www-form-urlencoded",
                                  Json::array({Json::array({"q", "a\nb", "text", "Query"})})),
                           std::nullopt);
  ASSERT_TRUE(get);
  // A GET form puts its fields in the query, so the action's own ?x=1 is dropped along with the
  // fragment, and the encoding stays empty. The lone line feed in the value becomes CR LF.
  EXPECT_EQ(*get, (FormPost{"GET", "https://a.test/s", "", {text("q", "a\r\nb")}}));

  auto post = describe_form(record("post", "https://a.test/s?x=1#top", "application/x-www-form-urlencoded",
                                   Json::array({Json::array({"a\rb", "1\r\n2\r", "textarea", ""})})),
                            std::nullopt);
  ASSERT_TRUE(post);
  // A POST keeps the action's query and loses just the fragment. Line breaks are normalised in
  // names as well as values, and an existing CR LF is not doubled: "1\r\n2\r" becomes
  // "1\r\n2\r\n".
  EXPECT_EQ(*post, (FormPost{"POST", "https://a.test/s?x=1", "application/x-www-form-urlencoded",
                             {text("a\r\nb", "1\r\n2\r\n")}}));

  // Every method other than exactly "get" sends a POST; "multipart" is matched in exact case.
  for (const char* method : {"post", "dialog", "", "GET"}) {
    auto other = describe_form(record(method, "https://a.test/", "MULTIPART/form-data", Json::array()), std::nullopt);
    ASSERT_TRUE(other) << method;
    EXPECT_EQ(other->method, "POST") << method;
    EXPECT_EQ(other->enctype, "application/x-www-form-urlencoded") << method;
  }
}

TEST(DescribeForm, FileFields) {
  // Two file fields, of which the upload will name just the second, with a text field between them
  // to show that order is kept.
  auto fields = Json::array({Json::array({"first", "a.txt", "file", ""}), Json::array({"note", "hi", "text", ""}),
                             Json::array({"doc", "b.pdf", "file", ""})});
  const std::string digest(64, 'a');
  auto multipart = describe_form(record("post", "https://a.test/up", "multipart/form-data", fields),
                                 UploadDescription{"doc", "report.pdf", digest});
  ASSERT_TRUE(multipart);
  // The doc field takes its name and digest from the upload, not the b.pdf of the record. The
  // other file field counts as left empty: no file name, and the digest of zero bytes, even though
  // the record holds a.txt for it.
  EXPECT_EQ(*multipart, (FormPost{"POST", "https://a.test/up", "multipart/form-data",
                                  {file("first", "", sha256_hex("")), text("note", "hi"),
                                   file("doc", "report.pdf", digest)}}));

  // Without multipart a file field is not sent at all; an upload makes the form multipart.
  auto urlencoded = describe_form(record("post", "https://a.test/up", "", fields), std::nullopt);
  ASSERT_TRUE(urlencoded);
  EXPECT_EQ(urlencoded->fields, (std::vector<FormField>{text("note", "hi")}));
  // The upload names a field x that the record does not have, yet its presence alone switches the
  // encoding, and all three record fields are then expected.
  auto forced = describe_form(record("post", "https://a.test/up", "", fields), UploadDescription{"x", "y", digest});
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->enctype, "multipart/form-data");
  EXPECT_EQ(forced->fields.size(), 3u);
}

TEST(DescribeForm, TheSubmittersOwnEntryIsExpectedAtItsPlace) {
  // An entry of kind button is treated as ordinary text, so the name and value of the pressed
  // button must appear in the request as well.
  auto fields = Json::array({Json::array({"item", "book", "text", ""}), Json::array({"_save", "Save", "button", ""})});
  auto post = describe_form(record("post", "https://a.test/", "", fields), std::nullopt);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->fields, (std::vector<FormField>{text("item", "book"), text("_save", "Save")}));
}

TEST(DescribeForm, MalformedRecordsGiveNothing) {
  // Three items are enough for an entry, since the label may be missing. The baseline must pass,
  // or the refusals below would prove nothing.
  auto good = record("post", "https://a.test/", "", Json::array({Json::array({"a", "1", "text"})}));
  ASSERT_TRUE(describe_form(good, std::nullopt));
  // Copies the good record and swaps one member, so each refusal comes from that member.
  auto with = [&](const char* key, Json value) {
    auto changed = good;
    changed[key] = std::move(value);
    return changed;
  };
  // The entry of two items sits behind a valid one: a single bad entry rejects the whole record,
  // it is not skipped.
  const std::vector<std::pair<const char*, Json>> bad = {
      {"not an object", Json::array()},
      {"method not a string", with("method", 1)},
      {"action not a string", with("action", nullptr)},
      {"fields not a list", with("fields", Json::object())},
      {"entry of two items", with("fields", Json::array({Json::array({"a", "1", "text"}),
                                                                             Json::array({"b", "2"})}))},
      {"entry not a list", with("fields", Json::array({"a"}))},
      {"value not a string", with("fields", Json::array({Json::array({"a", 1, "text"})}))},
  };
  for (const auto& [why, value] : bad) EXPECT_FALSE(describe_form(value, std::nullopt)) << why;
}

// The request side, with hand-made requests; real captures from Chromium are checked elsewhere.
struct Approved {
  // Holds what decode_form_post compares a request with. The request key and the upload digest
  // start unset, and a test fills them in where they matter.
  ApprovedSubmission submission;
  explicit Approved(FormPost expected) {
    submission.tab = 7;
    submission.expected = std::move(expected);
    // A fixed token in place of a random one; it plays a part when a request arrives without a
    // file's bytes.
    submission.file_token = "vorn-file-00000000-0000-4000-8000-000000000000";
  }
  // The tab defaults to the approved one, so most tests vary the request alone.
  bool matches(const Json& request, std::optional<std::uint32_t> tab = 7) const {
    return decode_form_post(&submission, tab, request);
  }
};

Json get_request(std::string url) { return Json{{"url", url}, {"method", "GET"}, {"headers", Json::object()}}; }

// Chromium gives the body as a list of entries with base64 bytes; here the whole body is one
// entry.
Json post_request(std::string type, std::string body) {
  return Json{{"url", "https://a.test/send"},
              {"method", "POST"},
              {"headers", {{"Content-Type", type}}},
              {"postDataEntries", Json::array({Json{{"bytes", base64_encode(body)}}})}};
}

TEST(DecodeFormPost, GetQueries) {
  Approved approved({"GET", "https://a.test/s", "", {text("q", "a b"), text("x", "")}});
  EXPECT_TRUE(approved.matches(get_request("https://a.test/s?q=a+b&x=")));
  // The same fields spelled differently: %20 for the plus sign, an empty piece between two
  // ampersands that is skipped, a bare x that means an empty value, and a fragment that is
  // ignored.
  EXPECT_TRUE(approved.matches(get_request("https://a.test/s?q=a%20b&&x#frag")));
  // Fields are compared as an ordered list, so the same pairs swapped do not match.
  EXPECT_FALSE(approved.matches(get_request("https://a.test/s?x=&q=a+b"))) << "another order";
  EXPECT_FALSE(approved.matches(get_request("https://a.test/s?q=a+c&x="))) << "another value";
  EXPECT_FALSE(approved.matches(get_request("https://a.test/t?q=a+b&x="))) << "another address";
}

TEST(DecodeFormPost, WhenNothingMayMatch) {
  Approved approved({"GET", "https://a.test/s", "", {}});
  const auto request = get_request("https://a.test/s");
  // Shows that the unchanged request matches, so each refusal below is due to the one thing it
  // changes.
  ASSERT_TRUE(approved.matches(request));
  EXPECT_FALSE(approved.matches(request, std::nullopt)) << "no current tab";
  EXPECT_FALSE(approved.matches(request, 8)) << "another tab";
  EXPECT_FALSE(decode_form_post(nullptr, 7, request)) << "nothing approved";
  auto spent = approved;
  // A set request key means that the approval has already been paired with a request, which makes
  // it good for one match only.
  spent.submission.request_key = "interception-1";
  EXPECT_FALSE(spent.matches(request)) << "already matched once";
  EXPECT_FALSE(approved.matches(Json{{"url", "https://a.test/s"}, {"method", "PUT"}}));
}

TEST(DecodeFormPost, UrlencodedBodies) {
  Approved approved({"POST", "https://a.test/send", "application/x-www-form-urlencoded",
                     {text("msg", "one\r\ntwo\r\n"), text("é", "100%")}});
  // Line breaks are normalised after decoding: one%0Atwo%0D reads as "one\ntwo\r" and becomes
  // "one\r\ntwo\r\n". The percent sign at the end has no hex digits after it and stays as it is.
  EXPECT_TRUE(approved.matches(post_request("application/x-www-form-urlencoded", "msg=one%0Atwo%0D&%C3%A9=100%")));
  // The content type is compared without regard to case, outer spaces or parameters.
  EXPECT_TRUE(approved.matches(post_request(" Application/X-WWW-Form-Urlencoded ; charset=UTF-8",
                                            "msg=one%0D%0Atwo%0D%0A&%C3%A9=100%25")));
  // The body is the one accepted above, so the content type alone causes the refusal.
  EXPECT_FALSE(approved.matches(post_request("text/plain", "msg=one%0Atwo%0D&%C3%A9=100%")));
  auto as_text = post_request("", "");
  as_text.erase("postDataEntries");
  // The postData member holds the body as plain text, without base64.
  as_text["postData"] = "msg=one%0D%0Atwo%0D%0A&%C3%A9=100%25";
  EXPECT_FALSE(approved.matches(as_text)) << "no content type";
  // Header names are matched in any case.
  as_text["headers"] = {{"CONTENT-TYPE", "application/x-www-form-urlencoded"}};
  EXPECT_TRUE(approved.matches(as_text)) << "postData when there are no entries";
}

// Writes a body in the multipart layout. The CR LF after each content belongs to the delimiter
// that follows it, so a reader must strip exactly that one.
std::string multipart(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body;
  for (const auto& [disposition, content] : parts)
    body += "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content + "\r\n";
  return body + "--" + boundary + "--\r\n";
}

TEST(DecodeFormPost, MultipartBoundaries) {
  Approved approved({"POST", "https://a.test/send", "multipart/form-data", {text("a", "1")}});
  const auto body = multipart("abc", {{"name=\"a\"", "1"}});
  // The boundary may be quoted, come after other parameters, have its name in capitals or a space
  // behind it. A parameter whose name merely ends in "boundary" must not be taken for it.
  for (const char* type : {"multipart/form-data; boundary=abc", "multipart/form-data; boundary=\"abc\"",
                           "multipart/form-data; foo=1;boundary=abc", "multipart/form-data;BOUNDARY=abc ;x=y",
                           "multipart/form-data; xboundary=zzz; boundary=abc"})
    EXPECT_TRUE(approved.matches(post_request(type, body))) << type;
  // With boundary ab the body still starts with "--ab", so a reader that accepted a mere prefix of
  // the delimiter would go wrong here.
  for (const char* type : {"multipart/form-data; xboundary=abc", "multipart/form-data; boundary=",
                           "multipart/form-data", "multipart/form-data; boundary=ab"})
    EXPECT_FALSE(approved.matches(post_request(type, body))) << type;

  Approved empty({"POST", "https://a.test/send", "multipart/form-data", {}});
  // A form without fields sends just the closing delimiter, which reads as an empty list of
  // fields.
  EXPECT_TRUE(empty.matches(post_request("multipart/form-data; boundary=abc", "--abc--\r\n")));
  // An opening delimiter starts a part, and a part without headers makes the body unreadable.
  EXPECT_FALSE(empty.matches(post_request("multipart/form-data; boundary=abc", "--abc\r\n\r\n--abc--\r\n")));
}

TEST(DecodeFormPost, MultipartParts) {
  // The second name checks that part names are not percent-decoded in general: a%41b must stay as
  // it is, while %22 stands for a double quote.
  Approved approved({"POST", "https://a.test/send", "multipart/form-data",
                     {text("a\"b", "x\r\ny"), text("a%41b", "2"), text("c", "é")}});
  const auto type = "multipart/form-data; boundary=B";
  // The first part sends "x\ny" and matches "x\r\ny", so text parts get the same line break
  // treatment as urlencoded values.
  EXPECT_TRUE(approved.matches(post_request(
      type, multipart("B", {{"name=\"a%22b\"", "x\ny"}, {"name=\"a%41b\"", "2"}, {"name=\"c\"", "é"}}))));
  // The last name counts; parameters of another shape are skipped.
  EXPECT_TRUE(approved.matches(post_request(
      type, multipart("B", {{"name=\"zz\"; name=\"a%22b\"", "x\r\ny"}, {"junk; Name=\"a%41b\"", "2"},
                            {"name=\"c\"", "é"}}))));
  // Each body breaks one rule of the layout or of the part headers, and none may be read
  // leniently.
  const std::vector<std::pair<const char*, std::string>> broken = {
      {"no name", multipart("B", {{"name=\"a%22b\"", "x\ny"}, {"filename=\"f\"", "2"}, {"name=\"c\"", "é"}})},
      {"not form-data", "--B\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\n1\r\n--B--\r\n"},
      {"no disposition", "--B\r\nContent-Type: text/plain\r\n\r\n1\r\n--B--\r\n"},
      {"two dispositions",
       "--B\r\nContent-Disposition: form-data; name=\"a\"\r\ncontent-disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n"},
      {"no blank line", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n--B--\r\n"},
      {"no closing delimiter", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"},
  };
  for (const auto& [why, body] : broken) EXPECT_FALSE(approved.matches(post_request(type, body))) << why;
}

TEST(DecodeFormPost, FileParts) {
  // The content ends in CR LF on purpose: the reader must take off the delimiter's own line break
  // and leave this one, or the digest would differ.
  const std::string bytes = "%PDF-1.4 some bytes\r\n";
  Approved approved({"POST", "https://a.test/send", "multipart/form-data",
                     {file("doc", "r.pdf", sha256_hex(bytes)), file("none", "", sha256_hex(""))}});
  // This digest is separate from the one in the expected field; it is what the file token is
  // exchanged for further down.
  approved.submission.upload_digest = sha256_hex(bytes);
  const auto type = "multipart/form-data; boundary=B";
  auto body = [&](const std::string& content) {
    return multipart("B", {{"name=\"doc\"; filename=\"r.pdf\"", content}, {"name=\"none\"; filename=\"\"", ""}});
  };
  EXPECT_TRUE(approved.matches(post_request(type, body(bytes))));
  EXPECT_FALSE(approved.matches(post_request(type, body(bytes + "!")))) << "one byte more";

  // Chrome leaves a chosen file's bytes out of the paused request: the token stands in for them.
  const auto full = body("\x01");
  const auto cut = full.find('\x01');
  auto request = post_request(type, "");
  // The middle entry has no bytes member. The reader fills the gap with the file token, finds it
  // as the content of doc and uses upload_digest in its place, which equals the expected digest.
  request["postDataEntries"] = Json::array({Json{{"bytes", base64_encode(full.substr(0, cut))}}, Json::object(),
                                            Json{{"bytes", base64_encode(full.substr(cut + 1))}}});
  EXPECT_TRUE(approved.matches(request));
  // This text is no valid base64, so the entry is handled like one without bytes.
  request["postDataEntries"][1] = Json{{"bytes", "not base64!"}};
  EXPECT_TRUE(approved.matches(request)) << "undecodable bytes count as left out";
  // Without the digest the token cannot be exchanged, so the doc part no longer equals its
  // expected value.
  approved.submission.upload_digest.reset();
  EXPECT_FALSE(approved.matches(request)) << "the token leads to no digest without an approved upload";
}

}  // namespace
}  // namespace vorn::engine
