/*
 * Tests the commands that make the service issue a new session: changing the password and
 * switching on two-step sign-in. Each posts with the stored access token, puts the tokens from the
 * answer in the store and returns the remaining fields to the caller. The tests script the reply,
 * run the command and then compare the result, the stored session and the emitted events.
 */
#include "account/password.hpp"
#include "account/account_fixture.hpp"
#include "core/unix_time.hpp"

namespace vorn {
namespace {

using standin::Reply;

struct PasswordAndTwoStep : testing::AccountFixture {
  // The session as first saved, kept so that a test can show it was left untouched.
  Tokens before;
  PasswordAndTwoStep() {
    service.add_person("ada@example.com", {"pw"});
    auto pair = service.issue("ada@example.com");
    before = {pair.access_token, pair.refresh_token, "dev-standin", unix_now() + 3600};
    EXPECT_TRUE(store->save(server.url(), before));
  }
  // Builds an answer with the four session fields plus the ones a command should hand back. The
  // device id differs from the stored one, so its replacement shows too.
  Json new_session(Json extra) {
    Json answer{{"access_token", "at-new"}, {"refresh_token", "rt-new"}, {"expires_in", 3600}, {"device_id", "dev-2"}};
    answer.update(extra);
    return answer;
  }
};

TEST_F(PasswordAndTwoStep, KeepsTheNewSessionAndAnswersTheRest) {
  server.script("POST", "/api/portal/password",
                Reply::json(200, new_session(Json{{"expires_at", 99}, {"changed", true}})));
  // Taken before the call, so the lower bound on expires_at holds however long the call takes: the
  // new expiry is a later clock reading plus 3600.
  const auto now = unix_now();
  auto answer = run(account_password(*st, hooks, "pw", "better pw"));
  ASSERT_TRUE(answer);
  // The tokens, expires_in and device_id must be gone from what the caller sees.
  EXPECT_EQ(*answer, (Json{{"expires_at", 99}, {"changed", true}}));
  EXPECT_EQ(server.requests().back().json(), (Json{{"current", "pw"}, {"new", "better pw"}}));
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer " + before.access_token);
  ASSERT_TRUE(session());
  EXPECT_EQ(session()->access_token, "at-new");
  EXPECT_EQ(session()->device_id, "dev-2");
  EXPECT_GE(session()->expires_at, now + 3600);

  // The generic request command may not reach this path; the switch reaches it all the same.
  server.script("POST", "/api/portal/2fa/enable", Reply::json(200, new_session(Json{{"recovery_codes", {"a", "b"}}})));
  auto enabled = run(account_2fa_enable(*st, hooks, ""));
  ASSERT_TRUE(enabled);
  EXPECT_EQ(*enabled, (Json{{"recovery_codes", {"a", "b"}}}));
  // An empty code is still sent as an empty string, not dropped or refused locally.
  EXPECT_EQ(server.requests().back().json(), (Json{{"code", ""}}));
}

TEST_F(PasswordAndTwoStep, FailuresLeaveTheSessionAsItWas) {
  struct Case {
    Reply reply;
    std::uint16_t status;
    std::string detail;
  };
  // Status 0 marks a 200 reply that could not be used: one is not JSON, the other lacks
  // access_token. A real refusal keeps the service's status and text.
  const Case cases[] = {
      {Reply::detail(400, "Your current password is wrong"), 400, "Your current password is wrong"},
      {Reply{200, "done", {{"Content-Type", "text/plain"}}}, 0, "Vorn's answer wasn't understood"},
      {Reply::json(200, Json{{"refresh_token", "r"}, {"expires_in", 1}, {"device_id", "d"}}), 0,
       "Vorn's answer wasn't understood"},
  };
  for (const auto& c : cases) {
    server.script("POST", "/api/portal/password", c.reply);
    auto answer = run(account_password(*st, hooks, "wrong", "new"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().status, c.status);
    EXPECT_EQ(answer.error().detail, c.detail);
    EXPECT_EQ(session(), before);
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(PasswordAndTwoStep, A401ThatCannotBeRenewedSignsOut) {
  server.script("POST", "/api/portal/2fa/enable", Reply::detail(401, "expired"));
  // The 401 leads to a refresh attempt. As that is refused too, the stored session is removed, one
  // signed_out event goes out, and the caller gets "Sign in again" instead of the service's
  // "expired".
  server.script("POST", "/api/portal/token/refresh", Reply::detail(401, "session expired"));
  auto answer = run(account_2fa_enable(*st, hooks, "123456"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().status, 401);
  EXPECT_EQ(answer.error().detail, "Sign in again");
  EXPECT_FALSE(session());
  EXPECT_EQ(events, (std::vector<Json>{Json{{"status", "signed_out"}}}));
}

}  // namespace
}  // namespace vorn
