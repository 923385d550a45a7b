/*
 * Pins the serialized form of session events and checks how emitters number them. The first two
 * tests compare compact JSON dumps with literal strings, so a renamed, reordered or extra key
 * fails them. The last sends events from two threads through one sink into a shared vector, then
 * joins both and examines the collected envelopes.
 */
#include "workspace/session_event.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace vorn {
namespace {

namespace se = session_event;

TEST(SessionEvent, EachKindHasItsTypeAndKeyOrder) {
  // A JSON null counts as a supplied input: the step that passes it expects "input":null, while
  // the step without one expects no such key.
  Json null_input = nullptr;
  struct Case {
    SessionEvent event;
    std::string json;
  };
  // Kinds with optional members appear with them unset and set, because an unset one must drop its
  // key. Values that merely look empty stay: exit code 0, an empty input array, a false is_error
  // and an empty plan's items. The remove change kind is written as "delete".
  const Case cases[] = {
      {se::SessionStarted{"codex"}, R"({"type":"session.started","agent":"codex"})"},
      {se::SessionStarted{"claude", "s1", "m", "/p"},
       R"({"type":"session.started","agent":"claude","native_session_id":"s1","model":"m","cwd":"/p"})"},
      {se::UserMessage{"hi"}, R"({"type":"user.message","text":"hi"})"},
      {se::MessageDelta{"m1", "pi"}, R"({"type":"message.delta","message_id":"m1","text":"pi"})"},
      {se::Message{"m1", "all"}, R"({"type":"message","message_id":"m1","text":"all"})"},
      {se::Reasoning{"r"}, R"({"type":"reasoning","text":"r"})"},
      {se::PlanUpdated{}, R"({"type":"plan.updated","items":[]})"},
      {se::PlanUpdated{{{"a", PlanStatus::in_progress}}},
       R"({"type":"plan.updated","items":[{"text":"a","status":"in_progress"}]})"},
      {se::PlanProposed{"p"}, R"({"type":"plan.proposed","text":"p"})"},
      {se::StepStarted{"s", StepKind::file_read, "Read a"}, R"({"type":"step.started","step_id":"s","kind":"file_read","title":"Read a"})"},
      {se::StepStarted{"s", StepKind::command, "t", "ls", "a", null_input},
       R"({"type":"step.started","step_id":"s","kind":"command","title":"t","command":"ls","path":"a","input":null})"},
      {se::StepOutput{"s", "o"}, R"({"type":"step.output","step_id":"s","output":"o"})"},
      {se::StepCompleted{"s", StepStatus::declined}, R"({"type":"step.completed","step_id":"s","status":"declined"})"},
      {se::StepCompleted{"s", StepStatus::error, "o", -1, {{"a", FileChangeKind::remove, std::nullopt}, {"b", FileChangeKind::add, "d"}}},
       R"({"type":"step.completed","step_id":"s","status":"error","output":"o","exit_code":-1,"files":[{"path":"a","change":"delete"},{"path":"b","change":"add","diff":"d"}]})"},
      {se::PermissionDenied{"Bash"}, R"({"type":"permission.denied","tool":"Bash"})"},
      {se::PermissionDenied{"Bash", "s", Json::array()}, R"({"type":"permission.denied","tool":"Bash","step_id":"s","input":[]})"},
      {se::Usage{3, 4}, R"({"type":"usage","input_tokens":3,"output_tokens":4})"},
      {se::Usage{3, 4, 0.5}, R"({"type":"usage","input_tokens":3,"output_tokens":4,"cost_usd":0.5})"},
      {se::TurnCompleted{false}, R"({"type":"turn.completed","is_error":false})"},
      {se::TurnCompleted{true, "r"}, R"({"type":"turn.completed","is_error":true,"result":"r"})"},
      {se::Error{"e"}, R"({"type":"error","message":"e"})"},
      {se::Notice{"n"}, R"({"type":"notice","text":"n"})"},
      {se::SessionEnded{std::nullopt, true}, R"({"type":"session.ended","stopped":true})"},
      {se::SessionEnded{0, false}, R"({"type":"session.ended","exit_code":0,"stopped":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_compact(session_event_json(c.event)), c.json);
}

TEST(SessionEvent, EnvelopeKeysComeInOrder) {
  // The timestamp is too large for 32 bits, so narrowing it on the way to JSON would change the
  // expected text.
  SessionEnvelope envelope{1, "abc", 7, 1700000000123, "vorn", se::Notice{"x"}};
  EXPECT_EQ(dump_compact(session_envelope_json(envelope)),
            R"({"v":1,"session_id":"abc","seq":7,"ts":1700000000123,"source":"vorn","event":{"type":"notice","text":"x"}})");
}

// Two turns' emitters share the session's counter; even when they emit at once every number
// from 1 on is used exactly once.
TEST(SessionEvent, EmittersSharingACounterNumberWithoutGaps) {
  // Holds the last number used: starting from 0, the first event gets seq 1.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex lock;
  std::vector<SessionEnvelope> seen;
  // Captures the vector and mutex by reference, so both threads must finish before this scope
  // ends. The mutex is there because either thread may be appending.
  auto sink = std::make_shared<const SessionEventSink>([&](SessionEnvelope envelope, const std::function<void()>&) {
    std::lock_guard guard(lock);
    seen.push_back(std::move(envelope));
  });
  SessionEmitter first{"s1", "claude", sink, counter};
  emit_session_event(first, "vorn", se::UserMessage{"go"});
  ASSERT_EQ(seen.front().seq, 1u);
  EXPECT_EQ(seen.front().source, "vorn");
  EXPECT_EQ(seen.front().session_id, "s1");

  // Joins with the counter already at 1, so its numbers must carry on from there instead of
  // restarting.
  SessionEmitter second{"s1", "claude", sink, counter};
  const std::uint64_t before = wall_clock_millis();
  constexpr int per_emitter = 2000;
  std::thread a([&] { for (int i = 0; i < per_emitter; ++i) emit_session_event(first, "claude", se::Notice{"a"}); });
  std::thread b([&] { for (int i = 0; i < per_emitter; ++i) emit_session_event(second, "claude", se::Notice{"b"}); });
  // Joining first makes it sound to read the vector below without the mutex.
  a.join();
  b.join();
  std::set<std::uint64_t> numbers;
  for (const auto& envelope : seen) {
    numbers.insert(envelope.seq);
    EXPECT_EQ(envelope.v, 1u);
  }
  // The set drops repeats, so equal sizes mean no number was used twice. With one envelope per
  // emit there are 1 + 2 * 2000 = 4001 distinct numbers, and a range of 1 to 4001 then leaves no
  // room for a gap.
  EXPECT_EQ(numbers.size(), seen.size());
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), 1u + 2 * per_emitter);
  // The back element is the last to reach the sink, which need not carry the highest seq.
  EXPECT_GE(seen.back().ts, before);
  EXPECT_LE(seen.back().ts, wall_clock_millis());
}

}  // namespace
}  // namespace vorn
