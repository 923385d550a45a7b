// The link task against the service stand-in's link route, with a host double behind it and a
// clock the test moves.
#include "link/link_frame.hpp"
#include "link/link_task.hpp"
#include "link/manual_clock.hpp"
#include "standin/link_service.hpp"
#include "standin/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn {
namespace {

using namespace std::chrono_literals;
using standin::LinkMessage;

// For example, member("ping", 7) dumps as {"ping":7}.
Json member(std::string key, Json value) {
  Json object = Json::object();
  object[key] = std::move(value);
  return object;
}

// Answers by operation: status at once, files.fetch with 100,000 bytes, read after the gate opens,
// private fails with its `values` text, send_approved with the number of input bytes it read.
class HostDouble final : public LinkHost {
 public:
  // The operation is dereferenced at once, so a request with an unknown name must be turned away
  // before it gets here. The handler sends answers and bytes but no end frame: that follows from
  // the link task once the handler returns.
  boost::asio::awaitable<LinkOpResult> handle_link_request(std::shared_ptr<RequestStream> stream,
                                                          LinkRequest request) override {
    const std::string name(request.op->name);
    ops.with([&](auto& list) { list.push_back(name); });
    // Named values only as arguments of co_await: g++ 12 mishandles temporaries there.
    Json answer = member("ok", true);
    if (name == "files.fetch") {
      answer = member("size", 100'000);
      co_await link_send_json(*stream, answer);
      const std::string bytes(100'000, 'x');
      co_await link_send_bytes(*stream, bytes);
      co_return LinkOpResult{};
    }
    if (name == "read") {
      // Holds the stream open for as long as a test needs. One raise releases all the handlers
      // waiting here.
      co_await gate.wait();
      answer = member("late", true);
    } else if (name == "private") {
      // The text becomes the message of an error object, and an empty one is replaced by "failed".
      co_return std::unexpected(json_field_str(request, "values").value_or(""));
    } else if (name == "send_approved") {
      std::size_t bytes = 0;
      while (auto input = co_await stream->next_input()) bytes += input->size();
      answer = member("got", bytes);
    }
    co_await link_send_json(*stream, answer);
    co_return LinkOpResult{};
  }
  void link_peer_gone() override { ++peer_gone; }
  void link_switch(std::string_view feature, bool on) override {
    switches.with([&](auto& list) { list.emplace_back(feature, on); });
  }

  // The handlers run on the link's runtime while the test reads these from its own thread, hence
  // the locks and the atomic counter.
  Locked<std::vector<std::string>> ops;
  std::atomic<int> peer_gone{0};
  Locked<std::vector<std::pair<std::string, bool>>> switches;
  StopSignal gate;
};

// Text messages are skipped before the id is looked at, as only binary frames have a header. The
// order of arrival is kept, which the tests rely on when they index the result.
std::vector<LinkMessage> of_stream(const std::vector<LinkMessage>& messages, std::uint32_t id) {
  std::vector<LinkMessage> found;
  for (const auto& m : messages)
    if (!m.text && m.id() == id) found.push_back(m);
  return found;
}

bool stream_ended(const std::vector<LinkMessage>& messages, std::uint32_t id) {
  auto frames = of_stream(messages, id);
  return std::any_of(frames.begin(), frames.end(), [](const auto& m) { return m.kind() == link_kind::end; });
}

std::vector<std::string> texts(const std::vector<LinkMessage>& messages) {
  std::vector<std::string> found;
  for (const auto& m : messages)
    if (m.text) found.push_back(m.bytes);
  return found;
}

class LinkTask : public ::testing::Test {
 protected:
  // The stop comes first, then the gate so that a held "read" can finish, then the wait. The token
  // callbacks capture this fixture, so the task must be over before its members are destroyed. A
  // test that never called start() has nothing to wait for.
  void TearDown() override {
    setup_.stop.raise();
    host_->gate.raise();
    if (ended_) runtime_.run(ended_->wait());
  }

  void start() {
    setup_.executor = runtime_.executor();
    setup_.url = "ws://127.0.0.1:" + std::to_string(server_.port()) + standin::LinkService::path("a1");
    setup_.tokens.current = [this]() -> boost::asio::awaitable<TokenResult> {
      auto token = current_token_.copy();
      // An empty optional, and not an error, is how the task learns that nobody is signed in.
      if (token.empty()) co_return std::optional<std::string>();
      co_return std::optional<std::string>(token);
    };
    // Records the token that was refused and hands out "t2". The current token stays "t1", so a
    // later "Bearer t2" can only come from this refresh.
    setup_.tokens.refresh = [this](std::string refused) -> boost::asio::awaitable<TokenResult> {
      refreshes_.with([&](auto& list) { list.push_back(refused); });
      co_return std::optional<std::string>("t2");
    };
    setup_.host = host_;
    setup_.state = state_;
    setup_.clock = clock_;
    ended_ = start_link_task(setup_);
  }

  // Sends a ping and waits for its pong: everything sent before it has been handled.
  void round_trip(int n) {
    // The number must be new within a test. The search goes through all texts received so far, so
    // a repeated one would match the old pong and wait for nothing.
    service_.send_text(dump_compact(member("ping", n)));
    const std::string pong = dump_compact(member("pong", n));
    ASSERT_TRUE(service_.wait_received([&](const auto& messages) {
      auto seen = texts(messages);
      return std::find(seen.begin(), seen.end(), pong) != seen.end();
    }));
  }

  void open(std::uint32_t id, const Json& request) { service_.send_frame(link_kind::open, id, dump_compact(request)); }
  // A failed assertion in here leaves only this helper, and the test itself goes on.
  void wait_ended(std::uint32_t id) {
    ASSERT_TRUE(service_.wait_received([&](const auto& messages) { return stream_ended(messages, id); }));
  }
  LinkStatus status() const { return state_->copy(); }
  void wait_task_end() { runtime_.run(ended_->wait()); }

  standin::Server server_;
  standin::LinkService service_{server_};
  standin::Runtime runtime_;
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  std::shared_ptr<HostDouble> host_ = std::make_shared<HostDouble>();
  std::shared_ptr<LinkState> state_ = std::make_shared<LinkState>();
  Locked<std::string> current_token_{"t1"};
  Locked<std::vector<std::string>> refreshes_;
  LinkTaskSetup setup_;
  // Empty until start() has run, which is how TearDown knows whether there is a task.
  std::optional<StopSignal> ended_;
};

TEST_F(LinkTask, RefusedHandshakeRefreshesOnceAndConnectsWithTheNewToken) {
  service_.refuse_next(401);
  start();
  ASSERT_TRUE(service_.wait_accepted(1));
  round_trip(1);
  auto handshakes = service_.handshakes();
  // Two handshakes but one accepted link: the first got the 401, and the second followed without
  // the clock being moved, so there was no back-off in between.
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(handshakes[0].path, "/api/portal/agents/a1/mac-browser/link");
  EXPECT_EQ(handshakes[0].authorization, "Bearer t1");
  EXPECT_EQ(handshakes[0].user_agent, "VornDesktop/0.2.34");
  EXPECT_EQ(handshakes[1].authorization, "Bearer t2");
  EXPECT_EQ(refreshes_.copy(), std::vector<std::string>{"t1"});
  EXPECT_TRUE(status().connected);
  EXPECT_EQ(status().problem, LinkProblem::none);
}

TEST_F(LinkTask, PingsAnsweredWithTheSameNumberOnlyWhenIntegers) {
  start();
  ASSERT_TRUE(service_.wait_accepted(1));
  for (std::string text : {R"({"ping":7})", R"({"ping":-3})", R"({"ping":1.5})", R"({"ping":"7"})", "not json",
                           R"([1])", R"({"ping":18446744073709551615})", R"({"browser":false,"files":true})"})
    service_.send_text(text);
  service_.send_frame(link_kind::open, 1, "");  // exactly the header: an empty request
  // Its pong closes the list: whatever the earlier texts caused has arrived by then. The answer to
  // the empty request is a binary frame, so it doesn't show among the texts.
  round_trip(9);
  EXPECT_EQ(texts(service_.received()), (std::vector<std::string>{R"({"pong":7})", R"({"pong":-3})",
                                                                  R"({"pong":18446744073709551615})",
                                                                  R"({"pong":9})"}));
  // Both switches came in one message and are passed on one by one, the browser's first.
  EXPECT_EQ(host_->switches.copy(), (std::vector<std::pair<std::string, bool>>{{"browser", false}, {"files", true}}));
}

TEST_F(LinkTask, RequestStreamsAnswerInOrderAndFailuresBecomeErrorObjects) {
  start();
  ASSERT_TRUE(service_.wait_accepted(1));
  open(3, Json{{"op", "files.fetch"}});
  open(2, Json{{"op", "status"}});  // even ids never open a stream
  service_.send_frame(link_kind::open, 5, "");
  open(7, Json{{"op", "nope"}});
  open(9, Json{{"op", "private"}, {"values", ""}});
  open(11, Json{{"op", "private"}, {"values", std::string(600, 'w')}});
  open(13, Json{{"op", "send_approved"}});
  // Two input frames of 600 bytes give the 1200 in the answer. The handler counts until the empty
  // frame after them closes the input.
  service_.send_frame(link_kind::input, 13, std::string(600, 'u'));
  service_.send_frame(link_kind::input, 13, std::string(600, 'u'));
  service_.send_frame(link_kind::input_end_alt, 13, "");
  // Stream 2 is left out, because no end frame will ever come for it.
  for (std::uint32_t id : {3, 5, 7, 9, 11, 13}) wait_ended(id);

  const auto messages = service_.received();
  auto fetch = of_stream(messages, 3);
  // One answer, two data frames and the end. The 100,000 bytes are cut at 65,536, which leaves
  // 34,464 for the second.
  ASSERT_EQ(fetch.size(), 4u);
  EXPECT_EQ(fetch[0].kind(), link_kind::answer);
  EXPECT_EQ(fetch[0].payload(), R"({"size":100000})");
  EXPECT_EQ(fetch[1].kind(), link_kind::data);
  EXPECT_EQ(fetch[1].payload().size(), 65'536u);
  EXPECT_EQ(fetch[2].payload().size(), 34'464u);
  EXPECT_EQ(fetch[3].kind(), link_kind::end);
  EXPECT_EQ(fetch[3].payload(), "");
  EXPECT_TRUE(of_stream(messages, 2).empty());

  const std::vector<std::pair<std::uint32_t, std::string>> answers{
      {5, R"({"error":"unknown request"})"},
      {7, R"({"error":"unknown request"})"},
      {9, R"({"error":"failed"})"},
      {11, R"({"error":")" + std::string(500, 'w') + "\"}"},
      {13, R"({"got":1200})"},
  };
  // A refused or failed request has the same shape as a good one: one answer frame, then the end.
  // Only the content of the answer tells them apart.
  for (const auto& [id, answer] : answers) {
    SCOPED_TRACE(id);
    auto frames = of_stream(messages, id);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind(), link_kind::answer);
    EXPECT_EQ(frames[0].payload(), answer);
    EXPECT_EQ(frames[1].kind(), link_kind::end);
  }
}

TEST_F(LinkTask, OpenStreamsAreLimitedAndRefusedOnce) {
  start();
  ASSERT_TRUE(service_.wait_accepted(1));
  // The odd ids from 1 to 2 * limit - 1 are exactly as many as the limit allows, and the closed
  // gate keeps them all open. The next odd id is the one too many.
  for (std::uint32_t id = 1; id < 2 * link_stream_limit; id += 2) open(id, Json{{"op", "read"}});
  const std::uint32_t extra = 2 * link_stream_limit + 1;
  open(extra, Json{{"op", "status"}});
  ASSERT_TRUE(service_.wait_received([&](const auto& messages) { return !of_stream(messages, extra).empty(); }));
  auto refused = of_stream(service_.received(), extra);
  // The refusal is the whole reply: no answer and no end frame come with it.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].kind(), link_kind::refused);
  EXPECT_EQ(refused[0].payload(), "");

  host_->gate.raise();
  // Once stream 1 has ended there is room for another, so the next id is served normally.
  wait_ended(1);
  open(extra + 2, Json{{"op", "status"}});
  wait_ended(extra + 2);
  EXPECT_EQ(of_stream(service_.received(), extra + 2).front().payload(), R"({"ok":true})");
}

TEST_F(LinkTask, PeerGoneDropsTheAnswersOfStreamsInFlight) {
  start();
  ASSERT_TRUE(service_.wait_accepted(1));
  open(3, Json{{"op", "read"}});
  // Makes sure the read is really in flight, or the message below would find no stream to drop.
  round_trip(1);
  service_.send_text(R"({"ping":2,"peer":"gone"})");
  round_trip(3);
  EXPECT_EQ(host_->peer_gone, 1);
  // The old handler only now goes on to send its "late" answer, while a new stream 3 is opened.
  // That answer must be dropped and not end up in the new stream.
  host_->gate.raise();
  open(3, Json{{"op", "status"}});  // the same id again is a new stream
  open(5, Json{{"op", "status"}});
  wait_ended(5);
  wait_ended(3);
  auto frames = of_stream(service_.received(), 3);
  // The answer and end of the second request alone. The first one would have added two more.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload(), R"({"ok":true})");
}

TEST_F(LinkTask, InputThatStaysFullIsRefusedOnce) {
  start();
  ASSERT_TRUE(service_.wait_accepted(1));
  open(3, Json{{"op", "read"}});  // never reads its input
  // Nothing takes these frames out of the stream's input, so it fills up before all 300 are in,
  // and the link then waits for room.
  for (int i = 0; i < 300; ++i) service_.send_frame(link_kind::input, 3, "x");
  // The clock may move only once the link sleeps. Moved earlier, it would have no wait to finish,
  // and the link would start a full one afterwards.
  ASSERT_TRUE(clock_->wait_sleeping(link_input_wait));
  clock_->advance(link_input_wait);
  round_trip(1);
  host_->gate.raise();
  open(5, Json{{"op", "status"}});
  wait_ended(5);
  auto frames = of_stream(service_.received(), 3);
  // The refusal stands alone although the handler runs on after the gate opens: its late answer
  // and the end frame are not sent.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind(), link_kind::refused);
}

TEST_F(LinkTask, TurnedOffEndsTheTaskWithoutReconnecting) {
  start();
  ASSERT_TRUE(service_.wait_accepted(1));
  round_trip(1);
  service_.send_text(R"({"peer":"here"})");
  round_trip(2);
  EXPECT_TRUE(status().assistant_here);
  service_.close(4000);
  wait_task_end();
  EXPECT_EQ(status().problem, LinkProblem::turned_off);
  EXPECT_FALSE(status().connected);
  EXPECT_FALSE(status().assistant_here);
  // A single handshake shows that code 4000 is final, unlike the other closes, which lead to a new
  // connection.
  EXPECT_EQ(service_.handshakes().size(), 1u);
  // The service never said that the peer was gone. The host is told because the connection ended.
  EXPECT_EQ(host_->peer_gone, 1);
}

TEST_F(LinkTask, SecondRefusalBeforeAStableConnectionIsNotAllowed) {
  start();
  ASSERT_TRUE(service_.wait_accepted(1));
  service_.close(4401);
  ASSERT_TRUE(service_.wait_accepted(2));  // refreshed and reconnected at once, no back-off
  round_trip(1);
  // Ten seconds are too few to count as stable, so the refresh already spent isn't granted again
  // and the second 4401 ends the task.
  clock_->advance(10s);
  service_.close(4401);
  wait_task_end();
  EXPECT_EQ(status().problem, LinkProblem::not_allowed);
  EXPECT_EQ(refreshes_.copy(), std::vector<std::string>{"t1"});
  EXPECT_EQ(service_.handshakes().back().authorization, "Bearer t2");
}

TEST_F(LinkTask, FailedHandshakesBackOffDoublingAndAStableConnectionResetsTheWait) {
  for (int i = 0; i < 3; ++i) service_.refuse_next(500);
  start();
  for (auto wait : {1s, 2s, 4s}) {
    // Waiting for the sleep first ties each advance to its own back-off. The length must match
    // exactly, so this also checks the doubling.
    ASSERT_TRUE(clock_->wait_sleeping(wait)) << wait.count();
    clock_->advance(wait);
  }
  ASSERT_TRUE(service_.wait_accepted(1));
  // Three refused with 500 and one accepted. Such a failure says nothing about the token, so no
  // refresh was asked for.
  EXPECT_EQ(service_.handshakes().size(), 4u);
  EXPECT_TRUE(refreshes_.copy().empty());
  round_trip(1);
  // After 31 seconds the connection counts as stable, and the next wait is 1 second again instead
  // of the 8 that would follow 1, 2 and 4.
  clock_->advance(31s);
  service_.close(1000);
  ASSERT_TRUE(clock_->wait_sleeping(1s));
  clock_->advance(1s);
  ASSERT_TRUE(service_.wait_accepted(2));
}

TEST_F(LinkTask, SilenceDropsTheConnectionAndTrafficKeepsIt) {
  start();
  ASSERT_TRUE(service_.wait_accepted(1));
  round_trip(1);
  clock_->advance(30s);
  round_trip(2);  // heard at 30 s: the silence deadline moves to 90 s
  clock_->advance(30s);
  // At 60 s the link wakes, finds that 30 s are left until 90 s and sleeps again for just those.
  // The next advance reaches the deadline.
  ASSERT_TRUE(clock_->wait_sleeping(30s));
  EXPECT_EQ(service_.ended(), 0u);
  clock_->advance(30s);
  ASSERT_TRUE(service_.wait_ended(1));
  // The dropped connection is followed by the shortest back-off and a new attempt; the task itself
  // goes on.
  ASSERT_TRUE(clock_->wait_sleeping(1s));
  clock_->advance(1s);
  ASSERT_TRUE(service_.wait_accepted(2));
}

TEST_F(LinkTask, StopClosesWithoutACode) {
  start();
  ASSERT_TRUE(service_.wait_accepted(1));
  round_trip(1);
  setup_.stop.raise();
  wait_task_end();
  ASSERT_TRUE(service_.wait_ended(1));
  // Zero means that the close carried no code.
  EXPECT_EQ(service_.close_from_app(), 0);
  EXPECT_FALSE(status().connected);
}

TEST_F(LinkTask, NoTokenMeansSignedOutWithoutConnecting) {
  // Must come before start(), as the task asks for the token before it connects. It then ends by
  // itself, with no handshake made and no stop needed.
  current_token_.with([](auto& token) { token.clear(); });
  start();
  wait_task_end();
  EXPECT_EQ(status().problem, LinkProblem::signed_out);
  EXPECT_TRUE(service_.handshakes().empty());
}

}  // namespace
}  // namespace vorn
