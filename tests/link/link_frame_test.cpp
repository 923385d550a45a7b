/*
 * Checks link frames and the JSON they carry by calling the functions directly, with no connection
 * or application state. The first tests build a frame, read it back and feed the readers short,
 * random and deeply nested input. The next ones cover the control texts and the error object a
 * failed request turns into. The last one looks up rows of the operation table and reads request
 * fields through the row they belong to, so a member the row doesn't list reads as missing.
 */
#include "link/link_frame.hpp"
#include "linkops/link_ops.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vorn {
namespace {

TEST(LinkFrame, WritesAndReadsTheHeader) {
  const std::string frame = link_frame(4, 0x01020304, "ab");
  // One kind byte, four id bytes with the highest first, then the payload: 1 + 4 + 2 = 7. The
  // literal is split before "ab" because a and b are hex digits and would otherwise join the \x04
  // escape.
  EXPECT_EQ(frame, std::string("\x04\x01\x02\x03\x04" "ab", 7));
  auto read = read_link_frame(frame);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, 4);
  EXPECT_EQ(read->id, 0x01020304u);
  EXPECT_EQ(read->payload, "ab");
  // The largest id sets all the bits of its four bytes, so a byte widened with its sign would
  // spoil the id. The frame is the header alone and still reads, with an empty payload.
  auto top = read_link_frame(link_frame(1, 0xffffffff, {}));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->id, 0xffffffffu);
  EXPECT_TRUE(top->payload.empty());
}

// Outside input of every short length and random content: never a crash, and only the header
// length decides whether a frame is read.
TEST(LinkFrame, ReadersSurviveEveryShortAndRandomInput) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(17);
  for (std::size_t length = 0; length <= 16; ++length) {
    for (int round = 0; round < 500; ++round) {
      std::string bytes(length, '\0');
      for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
      EXPECT_EQ(read_link_frame(bytes).has_value(), length >= 5);
      read_link_control(bytes);
      read_link_request(bytes);
    }
  }
  // Brackets that never close are not valid JSON, and a parser that recursed for each of them
  // could run out of stack.
  EXPECT_FALSE(read_link_request(std::string(100'000, '[')));
  EXPECT_FALSE(read_link_control(std::string(100'000, '{')));
}

// An object is read even when its members are unknown or of the wrong type: such a member only
// stays empty.
TEST(LinkFrame, ControlMessages) {
  struct Case {
    std::string text;
    std::optional<std::string> pong;
    std::optional<bool> browser, files, peer_here;
  };
  const std::vector<Case> cases{
      {R"({"ping":7})", R"({"pong":7})"},
      {R"({"ping":-3})", R"({"pong":-3})"},
      {R"({"ping":18446744073709551615})", R"({"pong":18446744073709551615})"},
      {R"({"ping":1.5})", std::nullopt},
      {R"({"ping":"7"})", std::nullopt},
      {R"({"ping":1,"peer":"gone"})", R"({"pong":1})", std::nullopt, std::nullopt, false},
      {R"({"browser":false,"files":true,"peer":"here"})", std::nullopt, false, true, true},
      {R"({"browser":"no","files":1,"peer":"away","other":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto control = read_link_control(c.text);
    ASSERT_TRUE(control);
    // The pong is compared as text, so 18446744073709551615, which is too large for a signed
    // 64-bit number, must come back digit for digit.
    EXPECT_EQ(control->ping ? std::optional(link_pong(*control->ping)) : std::nullopt, c.pong);
    EXPECT_EQ(control->browser, c.browser);
    EXPECT_EQ(control->files, c.files);
    EXPECT_EQ(control->peer_here, c.peer_here);
  }
  for (std::string ignored : {"", "not json", "[1]", "7", R"("ping")"}) EXPECT_FALSE(read_link_control(ignored));
}

TEST(LinkFrame, FailureAnswers) {
  EXPECT_EQ(dump_compact(link_failure_answer("")), R"({"error":"failed"})");
  // In UTF-8 this is 601 bytes, as the last letter takes two, and the answer keeps the first 500.
  const std::string long_text = std::string(599, 'a') + "é";
  EXPECT_EQ(link_failure_answer(long_text)["error"], std::string(500, 'a'));
  EXPECT_EQ(link_failure_answer("no")["error"], "no");
}

TEST(LinkOps, TableAndFieldAccess) {
  ASSERT_EQ(link_ops().size(), 28u);
  EXPECT_EQ(browser_caps().size(), 19u);
  EXPECT_EQ(browser_caps().front(), "session.open");
  EXPECT_EQ(browser_caps().back(), "close");
  EXPECT_EQ(dump_compact(files_caps()), R"(["files.status","files.search","files.info","files.read","files.fetch"])");
  EXPECT_EQ(find_link_op("files.read")->kind, LinkOpKind::files);
  EXPECT_EQ(find_link_op("close")->index, 16);
  EXPECT_EQ(find_link_op("Close"), nullptr);

  // The body must be valid JSON, since the parse result is dereferenced unchecked.
  auto request = [](std::string op, std::string body) {
    return LinkRequest{*parse_json_strict(body), find_link_op(op)};
  };
  auto send = request("send_approved", R"({"upload":{"bytes":1000},"url":"https://x.test","upload.name":"flat"})");
  ASSERT_TRUE(json_field(send, "upload.bytes"));
  EXPECT_EQ(*json_field(send, "upload.bytes"), 1000);
  EXPECT_EQ(json_field_str(send, "upload.name"), "flat");  // a dotted name may come as one member
  EXPECT_EQ(json_field_str(send, "url"), "https://x.test");
  EXPECT_EQ(json_field(send, "session"), nullptr);  // not one of the row's fields
  auto read = request("read", R"({"url":"https://x.test","text":true})");
  EXPECT_EQ(json_field(read, "url"), nullptr);
  EXPECT_EQ(json_field_str(read, "text"), std::nullopt);  // present but not a text
  auto shot = request("screenshot", R"({"highlight":7})");
  // The highlight is a number here, so there is no object to find ref in.
  EXPECT_EQ(json_field(shot, "highlight.ref"), nullptr);

  // A group of dotted fields is there nested or flat, never when null or not the row's own.
  const std::pair<const char*, bool> groups[] = {
      {R"({"highlight":{"ref":1}})", true},  {R"({"highlight.ref":1})", true}, {R"({"highlight":null})", false},
      {R"({"highlight.ref":null})", false}, {R"({"highlight.other":1})", false}, {R"({})", false},
  };
  for (auto [body, present] : groups) EXPECT_EQ(json_group_present(request("screenshot", body), "highlight"), present) << body;
}

}  // namespace
}  // namespace vorn
