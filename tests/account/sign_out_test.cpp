/*
 * Checks that signing out ends the session here first and tells the service afterwards. The tests
 * store an expired session, run auth_sign_out, and look at the session store, the open streams,
 * the pending sign-in, the cached views and the demo setting in memory and on disk. Two of them
 * hold back a reply of the service to examine the moments when a logout or a token refresh is
 * still in flight.
 */
#include "account/sign_out.hpp"
#include "account/access.hpp"
#include "account/pending.hpp"
#include "account_fixture.hpp"
#include "ground/settings.hpp"

namespace vorn {
namespace {

using standin::Reply;

// Demo mode is on and a viewed file lies in the cache, so that turning the one off and deleting
// the other can be observed.
struct SignOutTest : testing::AccountFixture {
  SignOutTest() {
    service.add_person("ada@example.com", {"pw"});
    st->settings.with([](Settings& s) { s.demo = true; });
    testing::write_file(dir / "cache/view/file.pdf", "x");
  }
  // The tokens are real to the service but expire at second 1 of the epoch, so code that wanted a
  // fresh access token would have to ask for a refresh, which the tests can count.
  Tokens store_session() {
    auto pair = service.issue("ada@example.com");
    Tokens tokens{pair.access_token, pair.refresh_token, "dev-standin", 1};  // long expired
    EXPECT_TRUE(store->save(server.url(), tokens));
    return tokens;
  }
};

TEST_F(SignOutTest, EndsTheSessionEverywhereAndTurnsDemoOff) {
  auto tokens = store_session();
  // A session for another address must survive, since signing out concerns only the configured
  // server.
  items->plant("https://other.example", serialize_tokens(tokens));
  int stopped = 0;
  // Each handle counts its own abort: two agent streams here and one live stream below make the 3
  // expected later.
  st->agent_streams.with([&](auto& m) {
    m["a1"] = AbortHandle{[&] { ++stopped; }};
    m["a2"] = AbortHandle{[&] { ++stopped; }};
  });
  st->live_streams.with([&](auto& m) { m["brw_0123456789ab"] = AbortHandle{[&] { ++stopped; }}; });
  st->pending->sso.with([](auto& slot) { slot = PendingSignIn{}; });

  ASSERT_TRUE(run(auth_sign_out(*st, hooks)));
  EXPECT_EQ(service.last_logout_token(), tokens.access_token);  // as stored, not refreshed first
  EXPECT_EQ(server.count("POST", "/api/portal/token/refresh"), 0u);
  EXPECT_FALSE(session());
  EXPECT_TRUE(store->load("https://other.example").value());
  EXPECT_EQ(stopped, 3);
  EXPECT_TRUE(st->agent_streams.copy().empty());
  EXPECT_TRUE(st->live_streams.copy().empty());
  EXPECT_FALSE(st->pending->sso.copy());
  EXPECT_FALSE(std::filesystem::exists(dir / "cache/view"));
  EXPECT_FALSE(settings_snapshot(*st).demo);
  // The file is read back as well, because a change in memory alone would bring demo mode back at
  // the next start.
  EXPECT_FALSE(read_settings(st->settings_path).demo);
  EXPECT_EQ(link_resets, 1);
  EXPECT_EQ(badge_clears, 1);
}

// The cached views are removed beforehand, so signing out must also succeed with no folder to
// delete. Demo mode is turned off even when there was no session.
TEST_F(SignOutTest, NobodySignedInSendsNoLogout) {
  std::filesystem::remove_all(dir / "cache/view");
  ASSERT_TRUE(run(auth_sign_out(*st, hooks)));
  EXPECT_EQ(server.count("POST", "/api/portal/logout"), 0u);
  EXPECT_FALSE(settings_snapshot(*st).demo);
}

TEST_F(SignOutTest, TheSessionIsGoneBeforeTheLogoutIsAnswered) {
  store_session();
  Reply slow = Reply::json(200, Json::object());
  slow.delay = std::chrono::milliseconds(200);
  server.script("POST", "/api/portal/logout", slow);
  // Signing out runs on the runtime while this thread watches. Once the server has counted the
  // request, the reply is still 200 ms away, so a session found now would mean it is cleared only
  // after the answer.
  auto done = boost::asio::co_spawn(runtime.executor(), auth_sign_out(*st, hooks), boost::asio::use_future);
  while (server.count("POST", "/api/portal/logout") == 0) std::this_thread::yield();
  EXPECT_FALSE(session());
  EXPECT_TRUE(done.get());
}

TEST_F(SignOutTest, ARefreshAnsweredAfterSignOutStoresNothing) {
  auto stale = store_session();
  Reply slow = Reply::json(200, Json{{"access_token", "at-late"}, {"refresh_token", "rt-late"}, {"expires_in", 3600u},
                                     {"device_id", "dev-standin"}});
  slow.delay = std::chrono::milliseconds(300);
  server.script("POST", "/api/portal/token/refresh", slow);
  // The refresh is on its way before signing out starts, and its good answer comes 300 ms later.
  // Storing that answer without checking that the session still exists would sign the person in
  // again.
  auto refreshing = boost::asio::co_spawn(runtime.executor(),
                                          refresh_tokens(*client, *store, server.url(), stale.access_token),
                                          boost::asio::use_future);
  while (server.count("POST", "/api/portal/token/refresh") == 0) std::this_thread::yield();
  ASSERT_TRUE(run(auth_sign_out(*st, hooks)));
  // This is a successful result without a token, meaning nobody is signed in, and not an error.
  EXPECT_EQ(refreshing.get(), TokenResult(std::nullopt));
  EXPECT_FALSE(session());
  EXPECT_EQ(run(access_token(*client, *store, server.url())), TokenResult(std::nullopt));
}

TEST_F(SignOutTest, AnUnreachableServiceOrAFailedWriteStillEndsTheSession) {
  store_session();
  Reply cut{200, "xxxx"};
  cut.fault = Reply::Fault::cut;
  server.script("POST", "/api/portal/logout", cut);
  // Writing the settings fails because a folder occupies the path. The session and the demo flag
  // in memory are gone all the same, but the failure is returned and the badge is not cleared.
  std::filesystem::create_directories(st->settings_path);  // a folder where the file should go
  auto result = run(auth_sign_out(*st, hooks));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
  EXPECT_FALSE(session());
  EXPECT_FALSE(settings_snapshot(*st).demo);
  EXPECT_EQ(badge_clears, 0);
}

}  // namespace
}  // namespace vorn
