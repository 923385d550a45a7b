/*
 * Checks the enrolment in two-step sign-in that an account without it must complete before it gets
 * a session. A sign-in answered with "setup_two_factor" leaves a pending enrolment token;
 * auth_enroll_setup uses it to fetch the secret, and auth_enroll_finish uses it with a code to
 * receive the tokens and recovery codes. The token serves only the e-mail it was issued for and
 * only for a limited time, and it is kept after a failure and dropped after success.
 */
#include "account/two_step.hpp"
#include "account/pending.hpp"
#include "account/sign_in.hpp"
#include "account_fixture.hpp"

namespace vorn {
namespace {

using standin::Reply;
using standin::AccountService;

// An enrolment from a password sign-in belongs to its e-mail, compared after trimming, and giving
// none is refused. One from single sign-on has no e-mail to compare with, so any or none will do.
// Both ages are measured from the stored time: 600 seconds still works, 601 doesn't.
TEST(PendingTwoStep, UsableForItsOwnEmailForTenMinutes) {
  auto now = std::chrono::steady_clock::now();
  PendingTwoStep password{"tok", "ada@example.com", now};
  PendingTwoStep sso{"tok", std::nullopt, now};
  EXPECT_EQ(pending_two_step(password, "  ada@example.com ", now), "tok");
  EXPECT_EQ(pending_two_step(password, "bob@example.com", now), std::nullopt);
  EXPECT_EQ(pending_two_step(password, std::nullopt, now), std::nullopt);
  EXPECT_EQ(pending_two_step(sso, std::nullopt, now), "tok");
  EXPECT_EQ(pending_two_step(sso, "anyone@example.com", now), "tok");
  EXPECT_EQ(pending_two_step(sso, std::nullopt, now + std::chrono::seconds(600)), "tok");
  EXPECT_EQ(pending_two_step(sso, std::nullopt, now + std::chrono::seconds(601)), std::nullopt);
}

// Bob's password sign-in in the constructor leaves the pending enrolment that the tests start
// from.
struct EnrolmentTest : testing::AccountFixture {
  EnrolmentTest() {
    service.add_person("bob@example.com", {"pw", std::nullopt, true});
    EXPECT_EQ(run(auth_sign_in(*st, hooks, "bob@example.com", "pw", std::nullopt)), (Json{{"status", "setup_two_factor"}}));
  }
};

TEST_F(EnrolmentTest, SetupThenFinishSignsInWithRecoveryCodes) {
  auto setup = run(auth_enroll_setup(*st, " bob@example.com"));
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_EQ(*setup, (Json{{"secret", AccountService::enrol_secret},
                          {"otpauth_uri", "otpauth://totp/Vorn:bob@example.com?secret=" + std::string(AccountService::enrol_secret)}}));
  // Another e-mail, or none, is refused although an enrolment is pending, because this one came
  // from a password sign-in.
  EXPECT_EQ(run(auth_enroll_setup(*st, "eve@example.com")),
            std::unexpected(std::string("Sign in again to set up two-step sign-in")));
  EXPECT_EQ(run(auth_enroll_setup(*st, std::nullopt)), std::unexpected(std::string("Sign in again to set up two-step sign-in")));

  EXPECT_EQ(run(auth_enroll_finish(*st, hooks, "111111", "bob@example.com")),
            std::unexpected(std::string("That code didn't match")));
  // The enrolment must survive a wrong code, or the correct one below would have nothing to go
  // with.
  EXPECT_TRUE(st->pending->two_step.copy());
  EXPECT_FALSE(session());

  auto finished = run(auth_enroll_finish(*st, hooks, " " + std::string(AccountService::enrol_code), "bob@example.com"));
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(*finished, (Json{{"recovery_codes", {"rc-1111", "rc-2222", "rc-3333"}}}));
  // The code was given with a leading blank and arrives without it.
  EXPECT_EQ(service.last_body("/2fa/enroll/enable")["code"], AccountService::enrol_code);
  EXPECT_TRUE(session());
  EXPECT_FALSE(st->pending->two_step.copy());
  EXPECT_EQ(link_refreshes, 1);
}

// A detail is passed on even when it is empty, unlike in the password sign-in, and the fixed
// sentence serves for a body without one. A 200 answer counts as success whatever it holds:
// missing fields, or a body that isn't JSON, become null. All rows share one pending enrolment, so
// neither a refusal nor a success of the setup uses it up.
TEST_F(EnrolmentTest, RefusedSetupsGiveTheDetailOrTheirSentence) {
  struct Case {
    Reply reply;
    std::expected<Json, std::string> answer;
  } cases[] = {
      {Reply{500, "oops"}, std::unexpected("Couldn't start two-step sign-in")},
      {Reply::detail(400, ""), std::unexpected("")},
      {Reply::detail(410, "gone"), std::unexpected("gone")},
      {Reply::json(200, Json{{"secret", "S"}}), Json{{"secret", "S"}, {"otpauth_uri", nullptr}}},
      {Reply{200, "not json"}, Json{{"secret", nullptr}, {"otpauth_uri", nullptr}}},
  };
  for (const auto& c : cases) {
    server.script("POST", "/api/portal/2fa/enroll/setup", c.reply);
    EXPECT_EQ(run(auth_enroll_setup(*st, "bob@example.com")), c.answer) << c.reply.body;
  }
}

// In a password sign-in the 403 reply would be a step to continue from. Here both replies must
// come back as errors, with no session stored and the pending enrolment kept for another try.
TEST_F(EnrolmentTest, AnEnableAnswerAskingForACodeIsNotASuccess) {
  struct Case {
    Reply reply;
    std::string sentence;
  } cases[] = {
      {Reply::detail(401, "2fa_required"), "2fa_required"},
      {Reply::json(403, Json{{"detail", "2fa_setup_required"}, {"enroll_token", "e"}}), "2fa_setup_required"},
  };
  for (const auto& c : cases) {
    server.script("POST", "/api/portal/2fa/enroll/enable", c.reply);
    EXPECT_EQ(run(auth_enroll_finish(*st, hooks, "246810", "bob@example.com")), std::unexpected(c.sentence));
    EXPECT_TRUE(st->pending->two_step.copy());
    EXPECT_FALSE(session());
  }
  EXPECT_EQ(link_refreshes, 0);
}

TEST_F(EnrolmentTest, ASignedInAnswerWithoutCodesGivesAnEmptyList) {
  // The four token fields are enough to sign in. Missing recovery codes become an empty array, not
  // null, so a reader of the answer finds a list in either case.
  server.script("POST", "/api/portal/2fa/enroll/enable",
                Reply::json(200, Json{{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 60}, {"device_id", "d"}}));
  EXPECT_EQ(run(auth_enroll_finish(*st, hooks, "246810", "bob@example.com")), (Json{{"recovery_codes", Json::array()}}));
}

}  // namespace
}  // namespace vorn
