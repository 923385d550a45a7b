/*
 * Checks how the device names itself to the account service and how a password sign-in ends. The
 * name is read from the environment first and from the system's host name last. A sign-in is run
 * with auth_sign_in against the test's own account service, then judged from several sides: the
 * returned status or sentence, the body the service received, and what stayed behind in the
 * session store and the pending slots. Scripted replies take the place of the service's answers
 * where a refusal or a malformed body is needed.
 */
#include "account/sign_in.hpp"
#include "account/pending.hpp"
#include "account_fixture.hpp"

#include <unistd.h>

namespace vorn {
namespace {

using standin::Reply;

// HOSTNAME is preferred to COMPUTERNAME, which is used when HOSTNAME is unset or, as with the
// bytes ff fe, is not valid UTF-8. Repeated ".local" endings are all removed, in lower case only:
// "studio.local.local" gives "studio", while "studio.LOCAL" stays whole. A name of just ".local"
// leaves nothing, so the bare "Vorn Desktop" is used.
TEST(DeviceName, ComesFromTheHostNameWithoutTrailingLocal) {
  struct Case {
    const char* hostname;
    const char* computername;
    std::string name;
  } cases[] = {
      {"studio.local", nullptr, "Vorn Desktop on studio"},
      {"studio.local.local", nullptr, "Vorn Desktop on studio"},
      {".local", nullptr, "Vorn Desktop"},
      {"studio.LOCAL", nullptr, "Vorn Desktop on studio.LOCAL"},
      {nullptr, "desk.local", "Vorn Desktop on desk"},
      {"\xff\xfe", "desk", "Vorn Desktop on desk"},
  };
  for (const auto& c : cases) {
    // A null column unsets the variable, so a value set by an earlier row cannot decide this one.
    c.hostname ? setenv("HOSTNAME", c.hostname, 1) : unsetenv("HOSTNAME");
    c.computername ? setenv("COMPUTERNAME", c.computername, 1) : unsetenv("COMPUTERNAME");
    EXPECT_EQ(device_name(), c.name);
  }
  unsetenv("HOSTNAME");
  unsetenv("COMPUTERNAME");
  // The zeroed buffer is offered one byte short, so the name ends in a null byte even if
  // gethostname truncates it.
  char system_name[256] = {};
  gethostname(system_name, sizeof system_name - 1);
  EXPECT_EQ(device_info(), (Json{{"name", "Vorn Desktop on " + std::string(system_name)}, {"platform", "linux"}}));
}

// HOSTNAME is fixed so that the device name in the request bodies is the same on any machine.
// Ada's password ends in two spaces on purpose: a sign-in that trimmed it would be refused.
struct PasswordSignInTest : testing::AccountFixture {
  PasswordSignInTest() {
    setenv("HOSTNAME", "studio", 1);
    service.add_person("ada@example.com", {"pw  ", "123456"});
    service.add_person("bob@example.com", {"pw", std::nullopt, true});
  }
  std::expected<Json, std::string> sign_in(std::string email, std::string password, std::optional<std::string> code) {
    return run(auth_sign_in(*st, hooks, email, password, code));
  }
};

TEST_F(PasswordSignInTest, ATwoStepAccountAsksForTheCodeThenSignsIn) {
  // The e-mail is trimmed and the password is not. A code of blanks counts as no code, and since
  // the whole body is compared below, it also shows that no "code" field was sent.
  EXPECT_EQ(sign_in(" ada@example.com ", "pw  ", "   "), (Json{{"status", "two_factor"}}));
  EXPECT_EQ(service.last_body("/login"), (Json{{"email", "ada@example.com"},
                                               {"password", "pw  "},
                                               {"device", {{"name", "Vorn Desktop on studio"}, {"platform", "linux"}}}}));
  EXPECT_FALSE(session());
  EXPECT_EQ(link_refreshes, 0);

  EXPECT_EQ(sign_in("ada@example.com", "pw  ", " 123456 "), (Json{{"status", "signed_in"}}));
  EXPECT_EQ(service.last_body("/login")["code"], "123456");
  ASSERT_TRUE(session());
  EXPECT_EQ(session()->device_id, "dev-standin");
  EXPECT_EQ(link_refreshes, 1);
}

TEST_F(PasswordSignInTest, AnAccountWithoutTwoStepLeavesAPendingEnrolment) {
  // An unfinished single sign-on is planted here to show that a password sign-in discards it.
  st->pending->sso.with([](auto& slot) { slot = PendingSignIn{"s", "", "v", "a", std::nullopt, {}}; });
  EXPECT_EQ(sign_in(" bob@example.com", "pw", std::nullopt), (Json{{"status", "setup_two_factor"}}));
  EXPECT_FALSE(st->pending->sso.copy());
  auto pending = st->pending->two_step.copy();
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->enroll_token.starts_with("enr-"));
  EXPECT_EQ(pending->email, "bob@example.com");
  EXPECT_FALSE(session());
}

// A detail that is non-empty text becomes the sentence. An empty body, an empty detail or a detail
// that isn't text falls back to the status number, and a redirect is reported as 302, not
// followed. Of the refusals only 403 with "2fa_setup_required" is a step to continue from. The 200
// reply with tokens fails because it has no device_id.
TEST_F(PasswordSignInTest, RefusalsBecomeTheirSentences) {
  struct Case {
    Reply reply;
    std::expected<Json, std::string> answer;
  } cases[] = {
      {Reply::detail(401, "Wrong e-mail or password"), std::unexpected("Wrong e-mail or password")},
      {Reply{401, ""}, std::unexpected("Vorn answered 401")},
      {Reply::detail(401, ""), std::unexpected("Vorn answered 401")},
      {Reply::detail(403, "2fa_required"), std::unexpected("2fa_required")},
      {Reply::json(403, Json{{"detail", "2fa_setup_required"}}), Json{{"status", "setup_two_factor"}}},
      {Reply::json(429, Json{{"detail", {"not", "text"}}}), std::unexpected("Vorn answered 429")},
      {Reply{302, "", {{"Location", "/elsewhere"}}}, std::unexpected("Vorn answered 302")},
      {Reply::json(200, Json{{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 60}}),
       std::unexpected("Vorn's answer wasn't understood")},
      {Reply{200, "<html>"}, std::unexpected("Vorn's answer wasn't understood")},
  };
  for (const auto& c : cases) {
    server.script("POST", "/api/portal/login", c.reply);
    EXPECT_EQ(sign_in("ada@example.com", "pw  ", std::nullopt), c.answer) << c.reply.body;
    EXPECT_FALSE(session());
    // Only the enrolment request leaves a pending enrolment, here with an empty token.
    auto pending = st->pending->two_step.copy();
    // Just one row expects a value, the enrolment one. The row after it expects the slot to be
    // empty again, so a new sign-in must drop the enrolment left by the previous attempt.
    EXPECT_EQ(pending.has_value(), c.answer.has_value());
    if (pending) {
      EXPECT_EQ(pending->enroll_token, "");
    }
  }
}

TEST_F(PasswordSignInTest, TokensThatCannotBeKeptFailTheSignIn) {
  // Writes are refused under each name the store may use for this address, so no fallback entry
  // can take the tokens. The service has accepted the password and code by then, yet the sign-in
  // must fail and leave the link alone.
  for (const auto& name : keychain_accounts(server.url())) items->refuse_writes(name);
  EXPECT_EQ(sign_in("ada@example.com", "pw  ", "123456"),
            std::unexpected(std::string("couldn't save to the keychain: The item could not be written")));
  EXPECT_EQ(link_refreshes, 0);
}

TEST_F(PasswordSignInTest, AnUnreachableServiceGivesTheConnectSentence) {
  Settings settings;
  settings.server = "http://127.0.0.1:1";
  // The address is replaced in the shared state because the sign-in takes it from there. Port 1 on
  // the loopback address is expected to have no listener, so the connection is refused at once.
  st->settings.with([&](Settings& s) { s = settings; });
  EXPECT_EQ(sign_in("ada@example.com", "pw  ", std::nullopt),
            std::unexpected(std::string("couldn't connect to Vorn: check the address and your network")));
}

}  // namespace
}  // namespace vorn
