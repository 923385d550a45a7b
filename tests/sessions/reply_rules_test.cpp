// Planning replies: the answer marker never reaches the interface, even split over deltas, and a
// plan reply without a proposal of its own is proposed before the turn completes.
#include "workspace/session_runner.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using namespace session_event;

// Comparing compact JSON text checks every field, the event order and the exact whitespace in one
// go.
std::vector<std::string> shown(const std::vector<SessionEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(dump_compact(session_event_json(event)));
  return out;
}

TEST(ReplyRules, MarkerSplitOverDeltasIsHiddenAndNoPlanIsProposed) {
  ReplyRules rules(true);
  std::vector<SessionEvent> all;
  // The first piece yields "The answer is 4.\n" at once and holds back "[[ans", which may begin
  // the marker; "wer]]" completes it, so the second call yields nothing.
  for (auto piece : {"The answer is 4.\n[[ans", "wer]]"}) {
    for (auto& event : rules.apply({MessageDelta{"m1", piece}})) all.push_back(std::move(event));
  }
  // The whole message loses the newline before the marker too, though the delta already showed it.
  // The marker also keeps plan.proposed from appearing before turn.completed.
  for (auto& event : rules.apply({Message{"m1", "The answer is 4.\n[[answer]]"}, TurnCompleted{}})) {
    all.push_back(std::move(event));
  }
  EXPECT_EQ(shown(all), (std::vector<std::string>{
                            R"({"type":"message.delta","message_id":"m1","text":"The answer is 4.\n"})",
                            R"({"type":"message","message_id":"m1","text":"The answer is 4."})",
                            R"({"type":"turn.completed","is_error":false})"}));
}

TEST(ReplyRules, HeldBackTextThatIsNotTheMarkerComesOutWithTheNextDelta) {
  ReplyRules rules(true);
  EXPECT_EQ(shown(rules.apply({MessageDelta{"m", "see [[a"}})),
            (std::vector<std::string>{R"({"type":"message.delta","message_id":"m","text":"see "})"}));
  // "[[a" could still become "[[answer]]"; "rray]]" rules that out, so the held text is joined to
  // the front of this delta.
  EXPECT_EQ(shown(rules.apply({MessageDelta{"m", "rray]]"}})),
            (std::vector<std::string>{R"({"type":"message.delta","message_id":"m","text":"[[array]]"})"}));
}

TEST(ReplyRules, PlanReplyIsProposedOnceBeforeTheTurnCompletes) {
  ReplyRules rules(true);
  auto events = rules.apply({Message{"m", "1. Add a test\n"}, TurnCompleted{}});
  EXPECT_EQ(shown(events), (std::vector<std::string>{
                               R"({"type":"message","message_id":"m","text":"1. Add a test\n"})",
                               R"({"type":"plan.proposed","text":"1. Add a test\n"})",
                               R"({"type":"turn.completed","is_error":false})"}));
  // The proposal made from the reply still counts after the turn completed, so the same object
  // swallows this one.
  EXPECT_TRUE(rules.apply({PlanProposed{"again"}}).empty());
}

TEST(ReplyRules, BuildingTurnsPassEverythingButASecondProposal) {
  ReplyRules rules(false);
  // Three events in, three out: an added proposal would make four.
  EXPECT_EQ(rules.apply({MessageDelta{"m", "x [[answer]]"}, Message{"m", "x [[answer]]"}, TurnCompleted{}}).size(), 3u);
  EXPECT_EQ(rules.apply({PlanProposed{"a"}, PlanProposed{"b"}}).size(), 1u);
}

}  // namespace
}  // namespace vorn
