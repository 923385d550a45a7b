/*
 * Follows one approved send through the engine state: an approval id is marked as used, a send is
 * armed for a tab, polling reports how far it has come, and taking it empties the slot. The state
 * holds one armed send at a time. The tests set the progress fields by hand, so no browser is
 * needed.
 */
#include "engine/approved_send_loop.hpp"

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

TEST(ApprovedSendLoop, ApprovalIdsAreUsedOnce) {
  EngineState state;
  EXPECT_TRUE(mark_approval_used(state, "ap-1"));
  EXPECT_FALSE(mark_approval_used(state, "ap-1"));
  // Fills the store with 10000 ids in all. After that even an unseen id is refused, since
  // forgetting an old one would let it be used again.
  for (int i = 2; i <= 10000; ++i) ASSERT_TRUE(mark_approval_used(state, "ap-" + std::to_string(i)));
  EXPECT_FALSE(mark_approval_used(state, "ap-10001")) << "no room is never a fresh id";
}

TEST(ApprovedSendLoop, ArmPollTake) {
  EngineState state;
  state.tabs.push_back(TabRecord{.id = 3, .loader_id = "loader"});
  state.tabs.push_back(TabRecord{.id = 4, .person_page = true});
  EXPECT_EQ(poll_approved(state).stage, SendPoll::Stage::none);

  arm_approved(state, arm_approved_send("ap-1", FormPost{"GET", "https://a.test/", "", {}}, 3, std::nullopt));
  EXPECT_EQ(state.tabs[0].watch, 0);
  // Arming clears the loader id that the tab held before.
  EXPECT_FALSE(state.tabs[0].loader_id);
  auto poll = poll_approved(state);
  EXPECT_EQ(poll.stage, SendPoll::Stage::armed);
  EXPECT_FALSE(poll.finished);

  // From here the test plays the browser's part. The request key moves the stage from armed to
  // matched.
  state.approved_send->submission.request_key = "r-1";
  state.approved_send->gone_out = true;
  state.approved_send->answered = true;
  poll = poll_approved(state);
  EXPECT_EQ(poll.stage, SendPoll::Stage::matched);
  EXPECT_TRUE(poll.gone_out);
  EXPECT_TRUE(poll.finished);

  arm_approved(state, arm_approved_send("ap-2", FormPost{"GET", "https://a.test/", "", {}}, 4, std::nullopt));
  // Arming sets watch to 1 for a tab marked person_page and to 0 for the other one.
  EXPECT_EQ(state.tabs[1].watch, 1) << "the person's page";
  auto taken = take_approved(state);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->approval_id, "ap-2") << "a new arming replaces the earlier one";
  // Taking moves the send out, so a second call finds nothing.
  EXPECT_FALSE(take_approved(state));
}

}  // namespace
}  // namespace vorn::engine
