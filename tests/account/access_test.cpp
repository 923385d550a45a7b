#include "account/access.hpp"
#include "account_fixture.hpp"

#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>

namespace vorn {
namespace {

using standin::Reply;

// No test moves this clock, so expiries compare exactly, to the second. It is atomic because
// coroutines on the runtime's executor read it while the test's thread may too.
std::atomic<std::uint64_t> fake_now{1'800'000'000};
std::uint64_t fake_clock() { return fake_now.load(); }

struct AccessTokenTest : testing::AccountFixture {
  const std::string email = "ada@example.com";
  AccessTokenTest() { service.add_person(email, {"pw"}); }

  // A session the service knows, stored with the given expiry.
  Tokens store_session(std::uint64_t expires_at) {
    // The pair is issued by the service itself, so its refresh token can be exchanged; just the
    // expiry and the device id are the test's own.
    auto pair = service.issue(email);
    Tokens tokens{pair.access_token, pair.refresh_token, "dev-standin", expires_at};
    EXPECT_TRUE(store->save(server.url(), tokens));
    return tokens;
  }
  // Counts from the start of the test, so a later phase has to add the requests of the earlier
  // ones.
  std::size_t refreshes() { return server.count("POST", "/api/portal/token/refresh"); }
};

TEST_F(AccessTokenTest, TenCallersWithAStaleTokenCauseOneRefresh) {
  // All ten callers name this same token as the one they last used. Once the first has renewed it,
  // the other nine are given the new one instead of spending another request.
  auto stale = store_session(fake_now + 30);
  std::vector<std::future<TokenResult>> waiting;
  for (int i = 0; i < 10; ++i)
    waiting.push_back(boost::asio::co_spawn(runtime.executor(),
                                            refresh_tokens(*client, *store, server.url(), stale.access_token, fake_clock),
                                            boost::asio::use_future));
  std::set<std::string> tokens;
  for (auto& w : waiting) {
    auto token = w.get();
    ASSERT_TRUE(token && *token);
    tokens.insert(**token);
  }
  EXPECT_EQ(refreshes(), 1u);
  // The set folds equal tokens together, so matching a set of one proves that all ten callers got
  // the stored token.
  EXPECT_EQ(tokens, std::set<std::string>{session()->access_token});
  EXPECT_NE(session()->access_token, stale.access_token);
  EXPECT_EQ(session()->expires_at, fake_now + 3600);

  // Ten callers of access_token on an expired session: again a single refresh.
  store_session(fake_now);
  // The session just stored has 0 s left, so a renewal is due before anyone can be answered.
  std::vector<std::future<TokenResult>> callers;
  for (int i = 0; i < 10; ++i)
    callers.push_back(boost::asio::co_spawn(runtime.executor(), access_token(*client, *store, server.url(), fake_clock),
                                            boost::asio::use_future));
  std::vector<TokenResult> results;
  // Every answer is collected before session() is read, so the comparison is with the token that
  // finally stayed in the store.
  for (auto& c : callers) results.push_back(c.get());
  for (const auto& r : results) EXPECT_EQ(r, TokenResult(session()->access_token));
  EXPECT_EQ(refreshes(), 2u);
}

// The keyring stops while a renewal saves its tokens: they serve every caller at once, and reach
// the keyring when it wakes.
TEST_F(AccessTokenTest, RenewedTokensTheKeyringTakesLateServeEveryCaller) {
  store_session(fake_now);
  // From here a write to the keyring waits, so the callers can be answered only from what the
  // store holds in memory.
  items->hold_writes(true);
  std::vector<std::future<TokenResult>> callers;
  for (int i = 0; i < 20; ++i)
    callers.push_back(boost::asio::co_spawn(runtime.executor(), access_token(*client, *store, server.url(), fake_clock),
                                            boost::asio::use_future));
  std::vector<TokenResult> answers;
  for (auto& c : callers) answers.push_back(c.get());
  items->hold_writes(false);
  const auto renewed = session();
  ASSERT_TRUE(renewed);
  for (const auto& answer : answers)
    EXPECT_EQ(answer, TokenResult(renewed->access_token)) << (answer ? "" : answer.error());
  EXPECT_EQ(refreshes(), 1u);
  // Reads the keyring directly, past the store's memory, and polls because the held write lands
  // some time after its release.
  EXPECT_TRUE(testing::eventually([&] { return items->read(server.url()) == serialize_tokens(*renewed); }));
}

TEST_F(AccessTokenTest, ATokenIsUsedWhileMoreThanSixtySecondsRemain) {
  // The limit is strict: 61 s left is more than 60 and the token is used as it is, while exactly
  // 60 s left, below, already causes a renewal.
  auto kept = store_session(fake_now + 61);
  EXPECT_EQ(run(access_token(*client, *store, server.url(), fake_clock)), TokenResult(kept.access_token));
  EXPECT_EQ(refreshes(), 0u);
  auto due = store_session(fake_now + 60);
  auto token = run(access_token(*client, *store, server.url(), fake_clock));
  ASSERT_TRUE(token && *token);
  EXPECT_NE(**token, due.access_token);
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(AccessTokenTest, WithoutATokenLastUsedTheServiceIsAlwaysAsked) {
  store_session(fake_now + 3600);
  // With no last-used token there is nothing to compare with the stored one, so even a session
  // with 3600 s left is renewed, once per call.
  run(refresh_tokens(*client, *store, server.url(), std::nullopt, fake_clock));
  run(refresh_tokens(*client, *store, server.url(), std::nullopt, fake_clock));
  EXPECT_EQ(refreshes(), 2u);
}

TEST_F(AccessTokenTest, ARefreshAnswered401EmptiesTheStore) {
  // Planted under every name the store may use, so that one left behind would show. The 10 s left
  // force a refresh, and the service never issued "rt-unknown".
  for (const auto& name : keychain_accounts(server.url()))
    items->plant(name, serialize_tokens(Tokens{"at-old", "rt-unknown", "dev", fake_now + 10}));
  EXPECT_EQ(run(access_token(*client, *store, server.url(), fake_clock)), TokenResult(std::nullopt));
  EXPECT_TRUE(items->items().empty());
  // The store is now empty, so this call ends without a request and the count stays at 1.
  EXPECT_EQ(run(access_token(*client, *store, server.url(), fake_clock)), TokenResult(std::nullopt));
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(run(access_token(*client, *store, "https://nobody.example", fake_clock)), TokenResult(std::nullopt));
}

TEST_F(AccessTokenTest, OtherRefreshAnswersKeepTheSession) {
  struct Case {
    Reply reply;
    std::string sentence;
  } cases[] = {
      {Reply::detail(500, "boom"), "couldn't reach Vorn (500)"},
      {Reply::json(200, Json{{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 60}}), "Vorn's answer wasn't understood"},
      {Reply{200, "not json"}, "Vorn's answer wasn't understood"},
      {Reply::json(200, Json{{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 1.5}, {"device_id", "d"}}),
       "Vorn's answer wasn't understood"},
  };
  auto stale = store_session(fake_now);
  for (const auto& c : cases) {
    server.script("POST", "/api/portal/token/refresh", c.reply);
    EXPECT_EQ(run(access_token(*client, *store, server.url(), fake_clock)), TokenResult(std::unexpected(c.sentence)));
    // An unchanged session is also still expired, which makes the next case ask the service again.
    EXPECT_EQ(session(), stale);
  }
}

TEST_F(AccessTokenTest, AnUnreachableServiceGivesTheNetworkSentence) {
  store_session(fake_now);
  // The status is 200, so the expected sentence can come only from the broken transfer, not from
  // the status.
  Reply cut{200, std::string(1000, 'x')};
  cut.fault = Reply::Fault::cut;
  server.script("POST", "/api/portal/token/refresh", cut);
  EXPECT_EQ(run(access_token(*client, *store, server.url(), fake_clock)),
            TokenResult(std::unexpected(std::string("The connection to Vorn dropped: check your network and try again"))));
  EXPECT_TRUE(session());
}

TEST_F(AccessTokenTest, KeptTokensLeaveTheRestOfTheAnswer) {
  Json answer = {{"access_token", "a"}, {"recovery_codes", {"x", "y"}}, {"refresh_token", "r"}, {"expires_in", 3600u}, {"device_id", "d"}};
  auto rest = run(keep_issued_tokens(*store, server.url(), answer, fake_clock));
  ASSERT_TRUE(rest);
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(*rest, (Json{{"recovery_codes", {"x", "y"}}}));
  EXPECT_EQ(session(), (Tokens{"a", "r", "d", fake_now + 3600}));
  // An answer that is not an object comes back whole, even with four values in the order of the
  // tokens' fields.
  EXPECT_EQ(run(keep_issued_tokens(*store, server.url(), Json::array({"a", "r", 5u, "d"}), fake_clock)),
            Json::array({"a", "r", 5u, "d"}));
  // Refusing one name would not be enough, as the store moves on to the next.
  for (const auto& name : keychain_accounts(server.url())) items->refuse_writes(name);
  EXPECT_EQ(run(keep_issued_tokens(*store, server.url(), answer, fake_clock)),
            std::unexpected(std::string("couldn't save to the keychain: The item could not be written")));
}

}  // namespace
}  // namespace vorn
