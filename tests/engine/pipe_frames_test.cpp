/*
 * Checks the engine's DevTools pipe from the bytes up, with the test playing Chrome's end. The
 * first tests call split_frames alone, which cuts NUL-ended JSON frames out of a FrameBuffer that
 * keeps the unfinished rest between reads. The next runs open_devtools_pipe, whose leftover bytes
 * are what an engine is later started with. The remaining tests start a whole engine through
 * FakeEngine: its constructor returns before start-up is answered, so a test first plays those
 * answers, waits for started(), and then sends events or broken bytes. Results are read from the
 * commands the engine sends back, its state, its notes, the guard double and the end reason.
 */
#include "engine/pipe_frames.hpp"

#include "engine/engine.hpp"
#include "engine/support/doubles.hpp"
#include "engine/support/fake_chrome.hpp"
#include "standin/runtime.hpp"
#include "support/fixtures.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <vector>

namespace vorn::engine {
namespace {

using testing::FakeChrome;
using namespace std::chrono_literals;

// Turns messages into text so that a whole delivery compares with one expected list. Whatever is
// not parsed JSON becomes "<broken>".
std::vector<std::string> describe(const std::deque<PipeMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) {
    if (auto* value = std::get_if<Json>(&message)) out.push_back(value->dump());
    else out.push_back("<broken>");
  }
  return out;
}

TEST(PipeFrames, SplitsFramesInOrderHoweverTheBytesArrive) {
  // The length is given because the text holds NUL bytes, at which a plain C string would stop: 9
  // + 15 + 4 = 28, counting the NUL that ends each frame.
  const std::string bytes = std::string("{\"id\":1}\0{\"method\":\"A\"}\0[2]\0", 28);
  // All at once, and one byte per read.
  for (std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{5}}) {
    // One buffer serves all reads of a pass, since it carries the unfinished frame over. With
    // pieces of 5 the first read is {"id" and the second is :1}, the NUL and the next frame's
    // opening brace, so one read both ends a frame and begins another.
    FrameBuffer buffer;
    std::deque<PipeMessage> out;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      ASSERT_TRUE(split_frames(buffer, std::string_view(bytes).substr(at, piece), out));
    EXPECT_EQ(describe(out), (std::vector<std::string>{R"({"id":1})", R"({"method":"A"})", "[2]"})) << piece;
    // The bytes end with a terminator, so nothing may be left waiting.
    EXPECT_TRUE(buffer.bytes.empty());
  }
}

// After a broken frame the position in the stream can't be relied on, so splitting stops there for
// good: in the first case the well-formed 4 behind {nope is not delivered.
TEST(PipeFrames, BrokenFramesKeepWhatCameBeforeThemAndStop) {
  struct Case {
    std::string bytes;
    std::vector<std::string> delivered;
  };
  // The first literal is written in pieces because "\0" followed directly by a digit would be read
  // as one octal escape, "\02" instead of a NUL and a 2. The last case is well-formed JSON with
  // its brackets balanced, refused for being nested 1001 deep.
  const std::vector<Case> cases = {
      {std::string("1\0" "2\0" "3\0" "{nope\0" "4\0", 14), {"1", "2", "3", "<broken>"}},
      {std::string("1\0\0", 3), {"1", "<broken>"}},  // an empty frame
      {std::string("\"\xff\"\0", 4), {"<broken>"}},  // not UTF-8
      {std::string(1001, '[') + std::string(1001, ']') + std::string(1, '\0'), {"<broken>"}},
  };
  for (const auto& c : cases) {
    FrameBuffer buffer;
    std::deque<PipeMessage> out;
    // False tells the reader to give up on the pipe, while the messages already in out, ending
    // with the single broken mark, still have to be handled.
    EXPECT_FALSE(split_frames(buffer, c.bytes, out));
    EXPECT_EQ(describe(out), c.delivered);
  }
}

TEST(PipeFrames, SizeLimitIsExactToTheByte) {
  // A JSON value padded with spaces to the exact size. Frames that are parsed are checked on a
  // small limit; the product's limit on a frame that never ends, which is only scanned.
  constexpr std::size_t small_limit = 4096;
  // Spaces after a JSON value are legal, so the frame still parses to 0 whatever its length. The
  // size must be at least 1, as size - 1 would wrap around on 0.
  auto padded = [](std::size_t size) { return std::string("0") + std::string(size - 1, ' '); };
  {
    FrameBuffer buffer{.limit = small_limit};
    std::deque<PipeMessage> out;
    // The terminator doesn't count towards the limit: 4096 bytes and a NUL, 4097 in all, still
    // pass.
    EXPECT_TRUE(split_frames(buffer, padded(small_limit) + '\0', out));
    EXPECT_EQ(describe(out), std::vector<std::string>{"0"});
  }
  {
    FrameBuffer buffer{.limit = small_limit};
    std::deque<PipeMessage> out;
    EXPECT_TRUE(split_frames(buffer, "1", out));  // a good frame before, in an earlier read, is kept
    EXPECT_TRUE(split_frames(buffer, std::string(1, '\0'), out));
    // With 4097 bytes before the NUL the frame is refused although it is complete and would parse.
    EXPECT_FALSE(split_frames(buffer, padded(small_limit + 1) + '\0', out));
    EXPECT_EQ(describe(out), (std::vector<std::string>{"1", "<broken>"}));
  }
  {
    FrameBuffer buffer;
    std::deque<PipeMessage> out;
    EXPECT_TRUE(split_frames(buffer, padded(max_frame_bytes), out));  // still waiting for its end
    EXPECT_FALSE(split_frames(buffer, " ", out));                     // one byte more, unterminated
    // The broken mark comes without any terminator. Waiting for one would let a frame that never
    // ends grow the buffer without bound.
    EXPECT_EQ(describe(out), std::vector<std::string>{"<broken>"});
  }
}

struct HandshakeCase {
  std::string name;
  // Plays Chrome's side on a thread of its own while the handshake runs.
  std::function<void(FakeChrome&)> chrome;
  // What the handshake is told when it asks whether Chrome's process has exited.
  bool chrome_exits = false;
  // The word "exited" is no message text: it stands for a ChromeExited outcome.
  std::string failure;  // empty: success
};

TEST(DevToolsHandshake, AnswersFailuresAndLeftovers) {
  const std::vector<HandshakeCase> cases = {
      {"events before the answers are dropped; bytes after them are kept",
       [](FakeChrome& chrome) {
         auto version = chrome.read_command();
         chrome.send(Json{{"method", "Target.targetCreated"}});
         chrome.send(Json{{"id", "1"}, {"result", {{"product", "wrong"}}}});  // a string id is no answer
         chrome.answer(*version, Json{{"product", "HeadlessChrome/1.0"}});
         auto downloads = chrome.read_command();
         // The second answer and the start of another message go out in one write, so the
         // handshake may read past the answer it needs. Those extra bytes must be handed on, or
         // the engine's first frame would lose its beginning.
         chrome.write(FakeChrome::frame(Json{{"id", (*downloads)["id"]}, {"result", Json::object()}}) + "{\"method\":");
       }},
      {"the pipe closes", [](FakeChrome& chrome) { chrome.close_pipe(); }, false, "Chrome stopped as it started"},
      {"an unreadable frame",
       [](FakeChrome& chrome) {
         chrome.read_command();
         chrome.write(std::string("{oops\0", 6));
       },
       false, "Chrome stopped as it started"},
      {"an error answer",
       [](FakeChrome& chrome) {
         auto version = chrome.read_command();
         chrome.send(Json{{"id", 1}, {"error", {{"message", "no"}}}});
       },
       false, "Chrome didn't answer"},
      {"silence", [](FakeChrome&) {}, false, "Chrome didn't answer"},
      {"Chrome exits", [](FakeChrome&) {}, true, "exited"},
  };
  standin::Runtime runtime;
  for (const auto& c : cases) {
    FakeChrome chrome;
    // runtime.run blocks until the handshake is over, so Chrome's side has to be played at the
    // same time.
    std::thread peer([&] { c.chrome(chrome); });
    bool exits = c.chrome_exits;
    // In the exit case the pipe stays open and silent, so the outcome rests on the exit check
    // alone. The time limit is what ends the silent case.
    auto outcome = runtime.run(open_devtools_pipe(chrome.take_engine_side(), [exits] { return exits; }, 1500ms));
    // Joined before any assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    peer.join();
    if (c.failure.empty()) {
      auto* ready = std::get_if<PipeReady>(&outcome);
      ASSERT_TRUE(ready) << c.name;
      EXPECT_EQ(ready->version["product"], "HeadlessChrome/1.0");
      EXPECT_EQ(ready->leftover, "{\"method\":");
    } else if (c.failure == "exited") {
      EXPECT_TRUE(std::holds_alternative<ChromeExited>(outcome)) << c.name;
    } else {
      auto* failure = std::get_if<std::string>(&outcome);
      ASSERT_TRUE(failure) << c.name;
      EXPECT_EQ(*failure, c.failure) << c.name;
    }
  }
}

// An engine on a pipe whose Chrome end the test plays.
struct FakeEngine {
  // Declared first so that it is destroyed last, after the handle of the engine that runs on its
  // executor.
  standin::Runtime runtime;
  FakeChrome chrome;
  // Shared with the engine, so a test can still ask what was called after the engine has ended.
  std::shared_ptr<testing::GuardDouble> guard = std::make_shared<testing::GuardDouble>();
  // Optional so that a test can give up its handle, after which the destructor leaves the engine
  // alone.
  std::optional<EngineHandle> handle;

  explicit FakeEngine(std::string leftover = {}, std::optional<std::filesystem::path> cache_folder = std::nullopt) {
    handle = start_engine(runtime.executor(), EngineStart{.pipe = chrome.take_engine_side(),
                                                          .leftover = std::move(leftover),
                                                          .guard = guard,
                                                          .params = {.cache_folder = std::move(cache_folder)}});
  }
  ~FakeEngine() {
    if (handle) runtime.run(handle->end("closed"));
  }
  // Waits for the engine to finish before asking, since the reason may not be set earlier.
  std::optional<std::string> reason_after_end() {
    runtime.run(handle->finished());
    return handle->end_reason();
  }
  // An event for a page that is already running. An openerId marks it as opened by another page,
  // which the engine's notes count as a popup.
  static Json attached(const std::string& session, const std::string& target, bool opened_by_page) {
    Json info = {{"targetId", target}, {"type", "page"}, {"url", "about:blank"}, {"title", ""}};
    if (opened_by_page) info["openerId"] = "opener";
    return Json{{"method", "Target.attachedToTarget"},
                {"params", {{"sessionId", session}, {"targetInfo", info}, {"waitingForDebugger", false}}}};
  }
};

TEST(EnginePipe, FramesSplitOrBatchedReachTheEngineInOrder) {
  // The first event comes in the handshake's leftover bytes, cut in the middle.
  std::string first = FakeChrome::frame(FakeEngine::attached("S1", "T1", false));
  FakeEngine engine(first.substr(0, 10));
  // Written before the start-up answers, so the engine has to join these bytes to the ten it was
  // started with before it can read anything else.
  engine.chrome.write(first.substr(10));
  engine.chrome.answer_start_up();
  ASSERT_TRUE(engine.runtime.run(engine.handle->started()));
  // Two in one write, then one a byte at a time.
  engine.chrome.write(FakeChrome::frame(FakeEngine::attached("S2", "T2", true)) +
                      FakeChrome::frame(FakeEngine::attached("S3", "T3", true)));
  for (char byte : FakeChrome::frame(FakeEngine::attached("S4", "T4", true))) engine.chrome.write(std::string(1, byte));
  // The tabs are read through the engine's run, not directly from the test's thread, because the
  // engine may be changing them.
  auto sessions = [&] {
    return engine.runtime.run(engine.handle->run([](EngineState& state) {
      std::vector<std::string> order;
      for (const auto& tab : state.tabs) order.push_back(tab.session_id + ":" + std::to_string(tab.id));
      return order;
    }));
  };
  // A write doesn't tell when the engine has handled it, so the state is polled.
  testing::eventually([&] { return sessions()->size() >= 4; });
  // Tab numbers are given out as tabs attach, so S1:1 to S4:4 shows the events were handled in the
  // order they were sent.
  EXPECT_EQ(*sessions(), (std::vector<std::string>{"S1:1", "S2:2", "S3:3", "S4:4"}));
  // Four tabs but three popups: S1 came without an opener.
  EXPECT_EQ(dump_compact(collect_notes(engine.handle->notes())),
            R"({"held":[],"refused":[],"downloads_refused":[],"popups":3})");
}

TEST(EnginePipe, BrokenFramingEndsTheEngineUnsound) {
  FakeEngine engine;
  engine.chrome.answer_start_up();
  ASSERT_TRUE(engine.runtime.run(engine.handle->started()));
  // A sound frame followed by one that is properly ended but is not JSON, so it is the parsing
  // that fails and not the wait for an end.
  engine.chrome.write(std::string("{\"method\":\"x\"}\0{broken\0", 24));
  EXPECT_EQ(engine.reason_after_end(), "unsound");
  EXPECT_EQ(engine.guard->mode(), 0);  // closed again
}

TEST(EnginePipe, FailedStartUpCallEndsUnsoundWithTheGuardNeverOpened) {
  FakeEngine engine;
  auto fetch = engine.chrome.read_until("Fetch.enable");
  engine.chrome.send(Json{{"id", (*fetch)["id"]}, {"error", {{"code", -32000}, {"message", "nope"}}}});
  // A failed call must make started() answer false; otherwise whoever waits for the start would
  // hang.
  EXPECT_FALSE(engine.runtime.run(engine.handle->started()));
  EXPECT_EQ(engine.reason_after_end(), "unsound");
  auto calls = engine.guard->calls();
  // Counted after the engine has finished, so the record covers its whole life.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"), 0);
}

// Chrome's side ends while the engine still answers events it read: every one is handled, and the
// commands it sends for them are not taken for a broken engine.
TEST(EnginePipe, QueuedEventsAreHandledBeforeThePipeEnds) {
  FakeEngine engine;
  engine.chrome.answer_start_up();
  ASSERT_TRUE(engine.runtime.run(engine.handle->started()));
  for (int i = 1; i <= 3; ++i)
    engine.chrome.send(FakeEngine::attached("S" + std::to_string(i), "T" + std::to_string(i), true));
  engine.chrome.close_pipe();
  // The pipe's end counts as Chrome leaving, not as "unsound", though the engine may still be
  // sending commands for the queued events.
  EXPECT_EQ(engine.reason_after_end(), "chrome_gone");
  EXPECT_EQ(collect_notes(engine.handle->notes())["popups"], 3);
}

TEST(EnginePipe, CallsAnswerResultsErrorsAndTimeouts) {
  FakeEngine engine;
  engine.chrome.answer_start_up();
  ASSERT_TRUE(engine.runtime.run(engine.handle->started()));
  std::thread peer([&] {
    std::map<std::string, Json> seen;  // the three calls arrive in any order
    // Nothing is answered until all three commands have been read, so the calls are pending
    // together and the ids alone tell which answer belongs to which.
    while (seen.size() < 3)
      if (auto command = engine.chrome.read_command()) seen[(*command)["method"]] = *command;
      else return;
    EXPECT_EQ(seen["Test.two"]["sessionId"], "S");
    EXPECT_FALSE(seen["Test.one"].contains("sessionId"));
    // Answered ahead of Test.one, and with a number where a text message is expected: the call
    // must still end as "failed".
    engine.chrome.send(Json{{"id", seen["Test.two"]["id"]}, {"error", {{"message", 7}}}});
    engine.chrome.answer(seen["Test.one"], Json{{"value", 1}});  // Test.three is never answered
  });
  // Starts a call without waiting for it; the future lets the three run side by side.
  auto start = [&](std::optional<std::string> session, std::string method, Duration deadline) {
    return boost::asio::co_spawn(engine.runtime.executor(), engine.handle->call(session, method, Json::object(), deadline),
                                 boost::asio::use_future);
  };
  auto one_waiting = start(std::nullopt, "Test.one", 5s);
  auto two_waiting = start(std::string("S"), "Test.two", 5s);
  auto three_waiting = start(std::nullopt, "Test.three", 300ms);
  peer.join();
  auto one = one_waiting.get(), two = two_waiting.get(), three = three_waiting.get();
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)["value"], 1);
  EXPECT_EQ(two.error(), "failed");
  EXPECT_EQ(three.error(), "timeout");
}

// Each call waits for its answer beside the engine's end. On the runtime's two threads the answer
// often comes while that second wait is still starting on the other thread: the call must still end
// with its answer, not when the engine does.
TEST(EnginePipe, EveryCallEndsWithItsAnswerOnTwoThreads) {
  FakeEngine engine;
  engine.chrome.answer_start_up();
  ASSERT_TRUE(engine.runtime.run(engine.handle->started()));
  int stuck = 0;
  int round = 0;
  // Up to 1000 rounds of 16 calls, because the unlucky timing is rare. The loop stops after the
  // first round with a stuck call.
  for (; round < 1000 && stuck == 0; ++round) {
    std::vector<std::future<std::optional<int>>> answers;
    for (int i = 0; i < 16; ++i)
      answers.push_back(boost::asio::co_spawn(engine.runtime.executor(), engine.handle->run([i](EngineState&) { return i; }),
                                              boost::asio::use_future));
    for (int i = 0; i < 16; ++i) {
      // A bounded wait, since get() on a lost answer would block the test for good.
      if (answers[i].wait_for(60s) != std::future_status::ready) {
        ++stuck;
        continue;
      }
      EXPECT_EQ(answers[i].get(), i);
    }
  }
  // The round is already counted up when the loop ends, so a call stuck in the first round is
  // reported as round 1.
  EXPECT_EQ(stuck, 0) << "in round " << round;
}

// A target held at its start runs only once auto-attach, interception and the socket removal have
// answered; one whose call failed, or a worker that attached already running, is closed instead.
TEST(EnginePipe, AHeldTargetRunsOnlyOnceTheCallsThatGuardItAnswered) {
  struct Case {
    std::string type;
    std::vector<std::string> guards;  // the last one is answered last
    bool last_fails;
  };
  const std::string script = "Page.addScriptToEvaluateOnNewDocument";
  const std::vector<Case> cases = {
      {"page", {"Fetch.enable", script, "Target.setAutoAttach"}, false},
      {"page", {"Target.setAutoAttach", "Fetch.enable", script}, false},
      {"page", {"Fetch.enable", script, "Target.setAutoAttach"}, true},
      {"page", {"Target.setAutoAttach", "Fetch.enable", script}, true},
      {"iframe", {"Target.setAutoAttach", script, "Fetch.enable"}, false},
      {"iframe", {"Target.setAutoAttach", script, "Fetch.enable"}, true},
      {"worker", {"Runtime.evaluate", "Target.setAutoAttach"}, false},
      {"worker", {"Target.setAutoAttach", "Runtime.evaluate"}, true},
      {"shared_worker", {"Target.setAutoAttach", "Runtime.evaluate", "Fetch.enable"}, false},
      {"shared_worker", {"Target.setAutoAttach", "Runtime.evaluate", "Fetch.enable"}, true},
  };
  // Unlike FakeEngine::attached, this one chooses the target's type and whether it is held. The
  // target id comes from the session, so S gives T-S, which the closing checks look for.
  auto attached = [](const std::string& session, const std::string& type, bool waiting) {
    Json info = {{"targetId", "T-" + session}, {"type", type}, {"url", "https://a.test/"}, {"title", ""}};
    return Json{{"method", "Target.attachedToTarget"},
                {"params", {{"sessionId", session}, {"targetInfo", info}, {"waitingForDebugger", waiting}}}};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " answered last by " + c.guards.back() + (c.last_fails ? ", failing" : ""));
    FakeEngine engine;
    engine.chrome.answer_start_up();
    ASSERT_TRUE(engine.runtime.run(engine.handle->started()));
    engine.chrome.send(attached("S", c.type, true));
    std::map<std::string, Json> guards;
    // Collects the guarding calls without answering any, so a release seen here would be too
    // early.
    while (guards.size() < c.guards.size()) {
      auto command = engine.chrome.read_command();
      ASSERT_TRUE(command);
      ASSERT_NE((*command)["method"], "Runtime.runIfWaitingForDebugger");
      std::string method = (*command)["method"];
      // The script call counts only when it carries runImmediately; one sent without it is passed
      // over.
      bool guarding = std::find(c.guards.begin(), c.guards.end(), method) != c.guards.end() &&
                      (method != script || (*command)["params"].contains("runImmediately"));
      if (guarding && (*command)["sessionId"] == "S") guards.emplace(method, *command);
    }
    // Leaves the last guard unanswered: for three guards, the first two are answered here.
    for (std::size_t i = 0; i + 1 < c.guards.size(); ++i) engine.chrome.answer(guards[c.guards[i]]);
    // A browser's own target runs at once: until its release comes, S must not have been released.
    engine.chrome.send(attached("marker", "browser", true));
    // The marker was sent after those answers, so the first release to come must be the marker's;
    // one for S would mean it didn't wait for its last guard.
    for (;;) {
      auto command = engine.chrome.read_command();
      ASSERT_TRUE(command);
      if ((*command)["method"] != "Runtime.runIfWaitingForDebugger") continue;
      ASSERT_EQ((*command)["sessionId"], "marker");
      break;
    }
    const Json& last = guards[c.guards.back()];
    if (c.last_fails) engine.chrome.send(Json{{"id", last["id"]}, {"error", {{"code", -32000}, {"message", "nope"}}}});
    else engine.chrome.answer(last);
    const std::string outcome = c.last_fails ? "Target.closeTarget" : "Runtime.runIfWaitingForDebugger";
    for (;;) {
      auto command = engine.chrome.read_command();
      ASSERT_TRUE(command);
      std::string method = (*command)["method"];
      // The opposite command fails the test at once: a target must not be released after a failed
      // guard, nor closed after a good one.
      ASSERT_NE(method, c.last_fails ? "Runtime.runIfWaitingForDebugger" : "Target.closeTarget");
      if (method != outcome) continue;
      // Closing names the target in its params, while a release is addressed by session.
      if (c.last_fails) EXPECT_EQ((*command)["params"]["targetId"], "T-S");
      else EXPECT_EQ((*command)["sessionId"], "S");
      break;
    }
  }
  // A worker that is already running may have acted before any guard was in place, so it is closed
  // without the test answering a single guard call.
  for (const std::string type : {"worker", "shared_worker"}) {
    SCOPED_TRACE(type + " attached running");
    FakeEngine engine;
    engine.chrome.answer_start_up();
    ASSERT_TRUE(engine.runtime.run(engine.handle->started()));
    engine.chrome.send(attached("S", type, false));
    auto close = engine.chrome.read_until("Target.closeTarget");
    ASSERT_TRUE(close);
    EXPECT_EQ((*close)["params"]["targetId"], "T-S");
  }
}

TEST(EnginePipe, StartingRemovesUploadsAnEarlierSessionLeft) {
  testing::TempDir cache;
  std::filesystem::create_directories(cache.path() / "uploads" / "left-behind");
  testing::write_file(cache.path() / "uploads" / "left-behind" / "statement.pdf", "%PDF");
  FakeEngine engine({}, cache.path());
  // Checked straight after the constructor, with no start-up answer sent: the removal has to be
  // done by the time start_engine returns. The cache folder itself stays.
  EXPECT_FALSE(std::filesystem::exists(cache.path() / "uploads"));
  EXPECT_TRUE(std::filesystem::exists(cache.path()));
}

TEST(EnginePipe, DroppingEveryHandleStopsTheEngine) {
  FakeEngine engine;
  engine.chrome.answer_start_up();
  ASSERT_TRUE(engine.runtime.run(engine.handle->started()));
  // Taken while a handle still exists, as it is the one way left to read the reason once all
  // handles are gone.
  auto reason = engine.handle->end_reason_slot();
  auto copy = *engine.handle;
  // Also keeps FakeEngine's destructor from ending the engine with "closed", which would hide the
  // reason under test.
  engine.handle.reset();
  EXPECT_FALSE(reason->copy());  // a copy still holds the engine
  // Moves the handle out and back in. The emptied handle left in between must not count as the
  // last one dropped.
  copy = EngineHandle(std::move(copy));
  { auto last = std::move(copy); }
  // The engine stops on its own threads some time after the last handle goes, so the reason is
  // polled.
  testing::eventually([&] { return reason->copy().has_value(); });
  EXPECT_EQ(reason->copy(), "stopped");
}

}  // namespace
}  // namespace vorn::engine
