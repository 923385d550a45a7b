/*
 * Checks two helpers used before an approved action is repeated and one that lists a page's
 * frames. same_json_value compares two values strictly, and choose_approved_control uses a record
 * to pick one candidate's ref or to name what did not fit. collect_frame_ids walks a nested frame
 * tree and returns the usable ids, up to a limit.
 */
#include "engine/approval_match.hpp"

#include <gtest/gtest.h>

#include "engine/frame_ids.hpp"

namespace vorn::engine {
namespace {

TEST(ApprovalMatch, JsonValuesCompareAsTheyWereWritten) {
  auto parse = [](const char* text) { return Json::parse(text); };
  // Member order does not matter in objects, whereas the order of items in a list does.
  EXPECT_TRUE(same_json_value(parse(R"({"a":1,"b":[1,"x",{"c":null}]})"), parse(R"({"b":[1,"x",{"c":null}],"a":1})")));
  EXPECT_FALSE(same_json_value(parse("1"), parse("1.0"))) << "an integer is not a fraction";
  EXPECT_TRUE(same_json_value(parse("-1"), Json(-1)));
  EXPECT_FALSE(same_json_value(parse("[1,2]"), parse("[2,1]")));
  EXPECT_FALSE(same_json_value(parse(R"({"a":1})"), parse(R"({"a":1,"b":2})")));
  // Both objects have two members, so comparing sizes is not enough; the names must agree too.
  EXPECT_FALSE(same_json_value(parse(R"({"a":1,"c":2})"), parse(R"({"a":1,"b":2})")));
  EXPECT_FALSE(same_json_value(parse(R"("1")"), parse("1")));
  EXPECT_FALSE(same_json_value(parse("false"), parse("null")));
}

TEST(ApprovalMatch, ChoosesTheControlThatSendsTheApprovedRecord) {
  const Json approved{{"page", "https://a.test/"}, {"fields", Json::array({Json::array({"q", "1", "text", ""})})}};
  Json other = approved;
  other["fields"][0][1] = "2";
  // A candidate pairs a control's ref with the record that the control would submit.
  auto candidate = [](Json ref, Json record) { return Json{{"ref", ref}, {"submission", record}}; };

  EXPECT_EQ(choose_approved_control(Json::array({candidate(4, approved)}), approved), 4u);
  // With a single candidate the control is clear and its record is what differs, hence
  // "submission". With several candidates and no match, the answer is "control".
  EXPECT_EQ(choose_approved_control(Json::array({candidate(4, other)}), approved), std::unexpected("submission"));
  EXPECT_EQ(choose_approved_control(Json::array({Json{{"ref", 4}}}), approved), std::unexpected("submission"));
  EXPECT_EQ(choose_approved_control(Json::array({candidate(2, other), candidate(5, approved)}), approved), 5u);
  EXPECT_EQ(choose_approved_control(Json::array({candidate(2, other), candidate(5, other)}), approved),
            std::unexpected("control"));
  EXPECT_EQ(choose_approved_control(Json::array(), approved), std::unexpected("control"));
  // The record matches here, but a negative or textual ref cannot serve as a control number.
  EXPECT_EQ(choose_approved_control(Json::array({candidate(-1, approved)}), approved), std::unexpected("control"));
  EXPECT_EQ(choose_approved_control(Json::array({candidate("3", approved)}), approved), std::unexpected("control"));
}

TEST(FrameIds, DepthFirstWithinLimits) {
  auto frame = [](Json id, Json children = Json::array()) {
    return Json{{"frame", {{"id", std::move(id)}}}, {"childFrames", std::move(children)}};
  };
  // The empty id, the number 7 and the id of 257 characters are left out, and the walk still goes
  // on to b after them.
  Json tree = frame("main", Json::array({frame("a", Json::array({frame("a1")})), frame(""), frame(7),
                                         frame(std::string(257, 'x')), frame("b")}));
  // The child a1 comes before b, its parent's sibling, which shows that the walk goes depth first.
  EXPECT_EQ(collect_frame_ids(Json{{"frameTree", tree}}), (std::vector<std::string>{"main", "a", "a1", "b"}));

  Json wide = Json::array();
  for (int i = 0; i < 300; ++i) wide.push_back(frame("f" + std::to_string(i)));
  // The tree holds 301 frames, main and 300 children, and the list stops at 200.
  EXPECT_EQ(collect_frame_ids(Json{{"frameTree", frame("main", wide)}}).size(), 200u);
  EXPECT_TRUE(collect_frame_ids(Json::object()).empty());
}

}  // namespace
}  // namespace vorn::engine
