/*
 * Checks single sign-on from the address opened in the browser to the stored session.
 * auth_sso_start keeps a pending round trip and opens the provider's page; the tests then play the
 * browser, read the code and state from the vorn link, and hand the code to sso_finish_task, which
 * reports through events. If the service wants a two-step code, the round trip stays pending with
 * the sign-on code in it, and auth_sso_finish completes the exchange. The order matters: finishing
 * without a usable round trip is refused.
 */
#include "account/sso.hpp"
#include "account/pending.hpp"
#include "account_fixture.hpp"
#include "core/encoding.hpp"
#include "core/url.hpp"

namespace vorn {
namespace {

using standin::Reply;

// Unpadded base64 carries 6 bits a character, so 43 characters hold 32 bytes (256 / 6, rounded up)
// and 32 characters hold 24. The challenge is the hash of the verifier's text, not of the bytes it
// encodes.
TEST(Pkce, PiecesAreUnpaddedUrlSafeBase64OfTheirSizes) {
  auto pkce = make_pkce();
  ASSERT_TRUE(pkce);
  EXPECT_EQ(pkce->verifier.size(), 43u);
  EXPECT_EQ(pkce->challenge.size(), 43u);
  EXPECT_EQ(pkce->app_state.size(), 32u);
  EXPECT_EQ(pkce->challenge, base64url_encode(sha256(pkce->verifier)));
  for (const auto& piece : {pkce->verifier, pkce->challenge, pkce->app_state})
    EXPECT_EQ(piece.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  // A second call must give another verifier, as a constant one would pass the checks above.
  EXPECT_NE(make_pkce()->verifier, pkce->verifier);
}

TEST(SignOnAddress, NamesTheProvidersPage) {
  Pkce pkce{"v", "CH", "ST"};
  EXPECT_EQ(sign_on_address("https://s", "google", std::nullopt, pkce), "https://s/oauth/google/sso?mode=app&challenge=CH&app_state=ST");
  // An e-mail given for a provider other than saml is left out of the address.
  EXPECT_EQ(sign_on_address("https://s", "microsoft", "x", pkce), "https://s/oauth/microsoft/sso?mode=app&challenge=CH&app_state=ST");
  // The e-mail is trimmed, then everything but letters and digits is percent-encoded, even "." as
  // %2E and "-" as %2D, which many encoders leave alone.
  EXPECT_EQ(sign_on_address("https://s", "saml", " a.b+c-d@x.org ", pkce),
            "https://s/saml/start?mode=app&challenge=CH&app_state=ST&email=a%2Eb%2Bc%2Dd%40x%2Eorg");
  // Without an e-mail the parameter is still there, but empty. Provider names are matched by case,
  // so "Google" below is unknown.
  EXPECT_EQ(sign_on_address("https://s", "saml", std::nullopt, pkce), "https://s/saml/start?mode=app&challenge=CH&app_state=ST&email=");
  EXPECT_EQ(sign_on_address("https://s", "Google", std::nullopt, pkce), std::unexpected(std::string("unknown sign-in provider")));
}

// The three people cover the three ends of an exchange: signed in at once, asked for a two-step
// code, and sent on to enrolment.
struct SingleSignOnTest : testing::AccountFixture {
  SingleSignOnTest() {
    service.add_person("sso@example.com", {"unused"});
    service.add_person("two@example.com", {"unused", "654321"});
    service.add_person("new@example.com", {"unused", std::nullopt, true});
  }

  // What the person's browser does with the opened page: the service sends it on to a vorn link.
  std::map<std::string, std::string> follow_in_browser() {
    // The client hands back the 302 instead of following it, which is what lets the test read the
    // vorn link from the Location header.
    auto answer = run(client->send(HttpRequest{.url = opened.back()}));
    EXPECT_TRUE(answer && answer->status == 302);
    auto link = parse_url(*answer->header("Location"));
    EXPECT_TRUE(link && link->scheme == "vorn" && link->host == "auth");
    std::map<std::string, std::string> query;
    for (auto& [name, value] : parse_query_pairs(link->query.value_or(""))) query[name] = value;
    return query;
  }
  // The person is chosen before the start because the page is fetched right after it and the
  // service then decides whom the code is for.
  std::map<std::string, std::string> start(const std::string& person) {
    service.set_sso_person(person);
    EXPECT_TRUE(auth_sso_start(*st, hooks, "google", std::nullopt));
    return follow_in_browser();
  }
  // Takes the round trip through pending_sso, as an expired one must not be used. The function
  // returns void because ASSERT_TRUE needs that; a failed assertion leaves only this helper, and
  // the calling test goes on.
  void finish_task(const std::string& code) {
    auto pending = st->pending->sso.with([](const auto& slot) { return pending_sso(slot); });
    ASSERT_TRUE(pending);
    run(sso_finish_task(*st, hooks, *pending, code));
  }
};

TEST_F(SingleSignOnTest, TheBrowsersReturnCompletesTheSignIn) {
  // An old enrolment is planted to show that starting a single sign-on discards it.
  st->pending->two_step.with([](auto& slot) { slot = PendingTwoStep{"old", std::nullopt, {}}; });
  auto link = start("sso@example.com");
  EXPECT_FALSE(st->pending->two_step.copy());
  EXPECT_TRUE(opened.back().starts_with(server.url() + "/oauth/google/sso?mode=app&challenge="));
  // The state that comes back in the link must be the one kept here, which ties the browser's
  // return to this round trip.
  EXPECT_EQ(link["state"], st->pending->sso.copy()->app_state);

  finish_task(link["code"]);
  // The whole list is compared, so a second or an extra event would fail too.
  EXPECT_EQ(events, (std::vector<Json>{Json{{"status", "signed_in"}}}));
  ASSERT_TRUE(session());
  EXPECT_FALSE(st->pending->sso.copy());
  EXPECT_EQ(link_refreshes, 1);
  auto exchange = service.last_body("/token/sso");
  EXPECT_EQ(exchange["state"], link["state"]);
  EXPECT_FALSE(exchange.contains("code_2fa"));
}

TEST_F(SingleSignOnTest, ATwoStepCodeFinishesTheExchangeAndMayBeRetried) {
  EXPECT_EQ(run(auth_sso_finish(*st, hooks, "654321")), std::unexpected(std::string("Start the sign-in again")));
  auto link = start("two@example.com");
  finish_task(link["code"]);
  EXPECT_EQ(events.back(), (Json{{"status", "two_factor"}}));
  // The sign-on code is kept in the round trip because the browser won't deliver it again: the
  // later call brings only the two-step code.
  EXPECT_EQ(st->pending->sso.copy()->sso_code, link["code"]);

  // A wrong code leaves the round trip in place, so the next line can succeed without a new visit
  // to the browser. The blanks around the right code are trimmed before it is sent.
  EXPECT_EQ(run(auth_sso_finish(*st, hooks, "000000")), std::unexpected(std::string("That code didn't match")));
  EXPECT_EQ(run(auth_sso_finish(*st, hooks, " 654321 ")), (Json{{"status", "signed_in"}}));
  EXPECT_EQ(service.last_body("/token/sso")["code_2fa"], "654321");
  EXPECT_TRUE(session());
  EXPECT_FALSE(st->pending->sso.copy());
  EXPECT_EQ(link_refreshes, 1);
}

TEST_F(SingleSignOnTest, AnAccountWithoutTwoStepGoesOnToEnrolment) {
  auto link = start("new@example.com");
  finish_task(link["code"]);
  EXPECT_EQ(events.back(), (Json{{"status", "setup_two_factor"}}));
  EXPECT_FALSE(st->pending->sso.copy());
  auto enrolment = st->pending->two_step.copy();
  ASSERT_TRUE(enrolment);
  // No e-mail was typed in a single sign-on, so the enrolment is kept without one.
  EXPECT_FALSE(enrolment->email);
  EXPECT_TRUE(enrolment->enroll_token.starts_with("enr-"));
}

TEST_F(SingleSignOnTest, TheCodeStepAnsweredWithEnrolmentKeepsAPendingEnrolment) {
  auto link = start("two@example.com");
  finish_task(link["code"]);
  // The first exchange has already asked for a code. This reply makes the second one demand
  // enrolment instead, and its token must reach the pending slot from this path as well.
  server.script("POST", "/api/portal/token/sso", Reply::json(403, Json{{"detail", "2fa_setup_required"}, {"enroll_token", "enr-x"}}));
  EXPECT_EQ(run(auth_sso_finish(*st, hooks, "654321")), (Json{{"status", "setup_two_factor"}}));
  ASSERT_TRUE(st->pending->two_step.copy());
  EXPECT_EQ(st->pending->two_step.copy()->enroll_token, "enr-x");
}

TEST_F(SingleSignOnTest, AFailedExchangeIsReportedAndKeepsTheRoundTrip) {
  auto link = start("sso@example.com");
  server.script("POST", "/api/portal/token/sso", Reply::detail(400, "That sign-in link has expired"));
  finish_task(link["code"]);
  EXPECT_EQ(events.back(), (Json{{"status", "error"}, {"error", "That sign-in link has expired"}}));
  // The round trip outlives a refused exchange; only the error event tells that it failed.
  EXPECT_TRUE(st->pending->sso.copy());
  EXPECT_FALSE(session());
}

// The limit is inclusive: a record exactly 600 seconds old is usable, and one nanosecond more ends
// it. Passing the time in makes that edge testable without waiting.
TEST_F(SingleSignOnTest, ARoundTripOlderThanTenMinutesIsGone) {
  auto now = std::chrono::steady_clock::now();
  PendingSignIn record{"s", "", "v", "a", "code", now - std::chrono::seconds(600)};
  EXPECT_TRUE(pending_sso(record, now));
  EXPECT_FALSE(pending_sso(record, now + std::chrono::nanoseconds(1)));
  st->pending->sso.with([&](auto& slot) { slot = record; });
  // The finish reads the clock itself. The record was 600 seconds old when the test began, so by
  // now it is past the limit, although it holds a sign-on code.
  EXPECT_EQ(run(auth_sso_finish(*st, hooks, "1")), std::unexpected(std::string("Start the sign-in again")));
}

TEST_F(SingleSignOnTest, AnUnknownProviderStoresNothingAndABrowserThatDoesntOpenStillGivesTheAddress) {
  EXPECT_EQ(auth_sso_start(*st, hooks, "github", std::nullopt), std::unexpected(std::string("unknown sign-in provider")));
  EXPECT_FALSE(st->pending->sso.copy());
  const auto answer = auth_sso_start(*st, hooks, "google", std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["address"], opened.back());
  EXPECT_EQ((*answer)["opened"], true);
  EXPECT_TRUE((*answer)["problem"].is_null());
  // From here on the browser refuses to open. The start still succeeds, with the reason in
  // "problem" and the address in the answer, so that the page can be reached by other means.
  hooks.open_in_browser = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no browser"));
  };
  const auto unopened = auth_sso_start(*st, hooks, "saml", "a@b");
  ASSERT_TRUE(unopened);
  EXPECT_EQ((*unopened)["opened"], false);
  EXPECT_EQ((*unopened)["problem"], "no browser");
  EXPECT_TRUE((*unopened)["address"].get<std::string>().starts_with(server.url() + "/saml/start?mode=app&challenge="));
  EXPECT_TRUE((*unopened)["address"].get<std::string>().ends_with("&email=a%40b"));
  EXPECT_TRUE(st->pending->sso.copy());
}

}  // namespace
}  // namespace vorn
