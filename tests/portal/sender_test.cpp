#include "account/portal_url.hpp"
#include "portal_fixture.hpp"

namespace vorn {
namespace {

using standin::Reply;
using testing::PortalFixture;

// Doesn't sign in by itself, because some tests need no session or one that the service doesn't
// know.
struct SenderTest : PortalFixture {};

TEST_F(SenderTest, MethodsAreReadWithoutCaseAndOnlyFiveAreSent) {
  sign_in();
  auto lower = send("get", "/me");
  ASSERT_TRUE(lower) << lower.error().detail;
  EXPECT_EQ(answer_json(lower->content_type, lower->body)["method"], "GET");
  for (std::string method : {"HEAD", "options", "FETCH", "GE T", ""}) {
    auto refused = send(method, "/me");
    ASSERT_FALSE(refused) << method;
    EXPECT_EQ(write_api_error(refused.error()), (Json{{"status", 400}, {"detail", "bad method"}})) << method;
  }
  EXPECT_EQ(portal_requests(), 1u);
}

TEST_F(SenderTest, AddressesThatParsingWouldChangeNeverLeave) {
  sign_in();
  // A dot segment, a space, a fragment or a missing slash would make the address sent differ from
  // the one asked for, so it is refused before anything leaves.
  for (std::string path : {"/apps/./x", "/apps/a b", "/me#top", "me", "/../me"}) {
    auto refused = send("GET", path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(write_api_error(refused.error()), (Json{{"status", 403}, {"detail", "not an address the app may call"}}));
  }
  // An escape already in the path stays as it is.
  server.script("GET", "/api/portal/apps/%41", Reply::json(200, Json{{"ok", true}}));
  // The allow-list refuses an escape in this place, but send doesn't go through it.
  EXPECT_TRUE(send("GET", "/apps/%41"));
  // A server address with a path of its own makes every address fail.
  st->settings.with([&](Settings& s) { s.server = server.url() + "/base"; });
  EXPECT_EQ(send("GET", "/me").error().status, 403);
  EXPECT_EQ(portal_requests(), 1u);
}

TEST_F(SenderTest, TheAllowListStandsBeforeTheSender) {
  sign_in();
  for (std::string path : {"/agents/a/mac-files", "/me/", "/2fa/enable", "/agents/a/proxy/messages"}) {
    auto refused = call("GET", path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(write_api_error(refused.error()), (Json{{"status", 403}, {"detail", "not an address the app may call"}}));
  }
  EXPECT_EQ(portal_requests(), 0u);
  EXPECT_TRUE(call("GET", "/me"));
  // HEAD passes the list and is refused by the sender.
  EXPECT_EQ(run(portal_call(portal_request(*st, "HEAD", "/me", std::optional<Json>(), std::chrono::seconds(5))))
                .error()
                .detail,
            "bad method");
}

TEST_F(SenderTest, ARefusedTokenIsRenewedOnceAndTheRequestSentAgain) {
  auto first = sign_in();
  // The stored expiry is still far ahead, so it's the 401 and not the clock that starts the
  // renewal.
  portal.revoke(first.access_token);
  auto answer = send("GET", "/me");
  ASSERT_TRUE(answer) << answer.error().detail;
  // session() reads the stored tokens, so a match shows that the renewed ones were saved and used
  // for the second send.
  EXPECT_EQ(answer_json(answer->content_type, answer->body)["authorization"], "Bearer " + session()->access_token);
  EXPECT_NE(session()->access_token, first.access_token);
  EXPECT_EQ(server.count("GET", "/api/portal/me"), 2u);
  EXPECT_EQ(server.count("POST", "/api/portal/token/refresh"), 1u);

  // A 401 on the second send is the answer: no second renewal.
  server.script("GET", "/api/portal/me", Reply::detail(401, "first"));
  server.script("GET", "/api/portal/me", Reply::detail(401, "still not"));
  auto refused = send("GET", "/me");
  ASSERT_FALSE(refused);
  EXPECT_EQ(write_api_error(refused.error()),
            (Json{{"status", 401}, {"detail", "still not"}, {"data", {{"detail", "still not"}}}}));
  // The count runs over the whole test: one renewal from the first part and one here.
  EXPECT_EQ(server.count("POST", "/api/portal/token/refresh"), 2u);
}

TEST_F(SenderTest, WithoutASessionA401IsNotRenewed) {
  auto refused = send("GET", "/me");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_EQ(refused.error().detail, "Not signed in");
  EXPECT_FALSE(server.requests().front().header("Authorization"));
  EXPECT_EQ(server.count("POST", "/api/portal/token/refresh"), 0u);
}

TEST_F(SenderTest, ARenewalThatFindsNoSessionAsksToSignInAgain) {
  // The service never issued this refresh token, so the renewal is refused; the stored session is
  // then dropped, which the last check shows.
  Tokens unknown{"at-gone", "rt-unknown", "dev-standin", far_future};
  ASSERT_TRUE(store->save(server.url(), unknown));
  portal.revoke("at-gone");
  auto refused = send("GET", "/me");
  ASSERT_FALSE(refused);
  EXPECT_EQ(write_api_error(refused.error()), (Json{{"status", 401}, {"detail", "Sign in again"}}));
  EXPECT_FALSE(session());
}

TEST_F(SenderTest, FailuresToGetAnAnswer) {
  sign_in();
  server.script("GET", "/api/portal/me", Reply{.fault = Reply::Fault::stall});
  // The limit of 1500 ms is reported as 1 second, cut to whole seconds, and the timeout member
  // sets this failure apart from the others with status 0.
  auto timed_out = send("GET", "/me", std::optional<Json>(), std::chrono::milliseconds(1500));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(write_api_error(timed_out.error()),
            (Json{{"status", 0}, {"detail", "No answer after 1 seconds"}, {"timeout", true}}));

  server.script("GET", "/api/portal/me", Reply{.status = 200, .body = "{\"a\": 12345678}", .fault = Reply::Fault::cut});
  EXPECT_EQ(write_api_error(send("GET", "/me").error()), (Json{{"status", 0}, {"detail", "The answer was cut off"}}));

  st->settings.with([&](Settings& s) { s.server = "http://127.0.0.1:1"; });
  EXPECT_EQ(write_api_error(send("GET", "/me").error()),
            (Json{{"status", 0}, {"detail", "No connection: check your network"}}));
}

TEST_F(SenderTest, RefusalsCarryTheirDetailAndJsonBody) {
  sign_in();
  // HTML offers no detail, so the status makes the sentence and no data member is added.
  server.script("GET", "/api/portal/me", Reply{.status = 500, .body = "<html>oops</html>"});
  EXPECT_EQ(write_api_error(send("GET", "/me").error()), (Json{{"status", 500}, {"detail", "500 error"}}));
  Json listed = {{"detail", Json::array({{{"msg", "a"}}, {{"loc", Json::array({"body", 1})}}})}};
  server.script("GET", "/api/portal/me", Reply::json(422, listed));
  EXPECT_EQ(write_api_error(send("GET", "/me").error()),
            (Json{{"status", 422}, {"detail", "a; {\"loc\":[\"body\",1]}"}, {"data", listed}}));
}

TEST(ErrorDetail, ReadsTheServicesDetail) {
  // A text detail is used as it is, and a list is joined with semicolons. An entry gives its msg
  // if that is text, otherwise its JSON: {"msg":5} appears whole. An empty list gives an empty
  // sentence, while a number, a body that isn't an object or one that can't be parsed gives the
  // status, as in "502 error".
  struct Case {
    unsigned status;
    std::string body;
    std::string detail;
  } cases[] = {
      {400, R"({"detail":"Name taken"})", "Name taken"},
      {422, R"({"detail":[{"msg":"a"},{"msg":"b"}]})", "a; b"},
      {422, R"({"detail":["x",3,{"msg":5}]})", "\"x\"; 3; {\"msg\":5}"},
      {422, R"({"detail":[]})", ""},
      {502, R"({"detail":7})", "502 error"},
      {404, R"(["detail"])", "404 error"},
      {503, "", "503 error"},
      {500, "not json", "500 error"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_detail(c.status, c.body), c.detail) << c.body;
}

TEST(AnswerJson, FollowsTheContentType) {
  EXPECT_EQ(answer_json("application/json", R"({"a":1})"), (Json{{"a", 1}}));
  EXPECT_EQ(answer_json("application/problem+json; charset=utf-8", "[1]"), Json::array({1}));
  EXPECT_EQ(answer_json("application/json", "not json"), Json(nullptr));
  EXPECT_EQ(answer_json("text/plain", "ok"), Json("ok"));
  // Without a content type the body stays text, even where it would parse as JSON.
  EXPECT_EQ(answer_json("", "{\"a\":1}"), Json("{\"a\":1}"));
  EXPECT_EQ(answer_json("text/plain", "caf\xC3\xA9 \xFF!"), Json("caf\xC3\xA9 \xEF\xBF\xBD!"));
  for (std::string type : {"application/json", "text/plain", ""}) EXPECT_EQ(answer_json(type, ""), Json(nullptr));
}

TEST(MediaType, FileTypesMustParse) {
  for (std::string good : {"image/png", "text/plain; charset=utf-8", "application/vnd.ms-excel", "a/b;x=\"y z\""})
    EXPECT_TRUE(is_media_type(good)) << good;
  // A parameter needs a name and a value, and an opened quote has to close.
  for (std::string bad : {"png", "image/", "/png", "image/png extra", "text/plain; charset", "a b/c", "a/b;x=\"open"})
    EXPECT_FALSE(is_media_type(bad)) << bad;
}

TEST(BrowserId, LowerCaseHexOnly) {
  EXPECT_TRUE(is_browser_id("brw_0123456789ab"));
  // Twelve digits follow brw_: 11, 13 or a capital letter fail.
  for (std::string bad : {"brw_0123456789AB", "brw_0123456789a", "brw_0123456789abc", "bro_0123456789ab"})
    EXPECT_FALSE(is_browser_id(bad)) << bad;
}

}  // namespace
}  // namespace vorn
