#include "account/portal_commands.hpp"
#include "portal_fixture.hpp"

namespace vorn {
namespace {

using standin::Reply;
using namespace std::chrono_literals;

struct PortalApiTest : testing::PortalFixture {
  PortalOutcome api(Json req) {
    auto read = read_api_req(req);
    EXPECT_TRUE(read) << read.error();
    return run(portal_api(*st, hooks, std::move(*read)));
  }
};

TEST_F(PortalApiTest, BodiesGoAsJsonOnlyWhenGiven) {
  sign_in();
  // A null body counts as not given: no content type and no bytes. An empty object is a body and
  // goes out as "{}".
  auto without = api({{"method", "POST"}, {"path", "/apps"}, {"body", nullptr}});
  ASSERT_TRUE(without);
  EXPECT_EQ(*without, (Json{{"content_type", nullptr}, {"body", ""}}));
  auto empty_object = api({{"method", "post"}, {"path", "/apps"}, {"body", Json::object()}});
  ASSERT_TRUE(empty_object);
  EXPECT_EQ(*empty_object, (Json{{"content_type", "application/json"}, {"body", "{}"}}));
  EXPECT_EQ(server.requests().back().header("Accept"), "application/json");
}

TEST_F(PortalApiTest, AnswersBecomeJson) {
  sign_in();
  server.script("DELETE", "/api/portal/apps/a1", Reply{.status = 204});
  EXPECT_EQ(testing::shown(api({{"method", "DELETE"}, {"path", "/apps/a1"}})), Json(nullptr));
  server.script("GET", "/api/portal/audit.csv", Reply{.status = 200, .body = "when,who\n", .headers = {{"Content-Type", "text/csv"}}});
  EXPECT_EQ(testing::shown(api({{"method", "GET"}, {"path", "/audit.csv"}})), Json("when,who\n"));
  // The script is keyed by the path alone, so it also answers "/apps?limit=5", while the recorded
  // target keeps the query.
  server.script("GET", "/api/portal/apps", Reply::json(200, Json::array({1, 2})));
  EXPECT_EQ(testing::shown(api({{"method", "GET"}, {"path", "/apps?limit=5"}})), Json::array({1, 2}));
  EXPECT_EQ(server.requests().back().target, "/api/portal/apps?limit=5");
}

TEST_F(PortalApiTest, TimeLimitsAreKeptWithinOneAndThreeHundredSeconds) {
  struct Case {
    std::optional<std::uint64_t> given;
    // No value takes the default passed in, 500 is raised to 1000 and 999'999 lowered to 300'000.
    // 1001 comes back unchanged, so limits aren't rounded to whole seconds.
    std::chrono::milliseconds limit;
  } cases[] = {{std::nullopt, 30s}, {500, 1s}, {1000, 1s}, {1001, 1001ms}, {300'000, 300s}, {999'999, 300s}};
  for (const auto& c : cases) EXPECT_EQ(portal_time_limit(c.given, 30s), c.limit);

  sign_in();
  server.script("GET", "/api/portal/me", Reply{.fault = Reply::Fault::stall});
  // The 500 ms asked for become one second, and the sentence names the limit that was applied.
  auto timed_out = api({{"method", "GET"}, {"path", "/me"}, {"timeout_ms", 500u}});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(write_api_error(timed_out.error()),
            (Json{{"status", 0}, {"detail", "No answer after 1 seconds"}, {"timeout", true}}));
}

TEST_F(PortalApiTest, SignedOutIsToldOnlyWhenNoSessionIsLeft) {
  // A 401 while the session stays stored: only the refusal.
  sign_in();
  // Two refusals are needed: the first sets off a renewal and a second try, and the second refuses
  // that try too. With only one, the retry would go through.
  server.script("GET", "/api/portal/me", Reply::detail(401, "no"));
  server.script("GET", "/api/portal/me", Reply::detail(401, "no"));
  EXPECT_EQ(api({{"method", "GET"}, {"path", "/me"}}).error().status, 401);
  EXPECT_TRUE(auth_events().empty());
  // The renewal finds the session gone: the interface hears it before the refusal.
  Tokens unknown{"at-gone", "rt-unknown", "dev-standin", far_future};
  // The service never issued this refresh token, so the renewal that follows the 401 is itself
  // refused, and that is what ends the session.
  ASSERT_TRUE(store->save(server.url(), unknown));
  portal.revoke("at-gone");
  EXPECT_EQ(write_api_error(api({{"method", "GET"}, {"path", "/me"}}).error()),
            (Json{{"status", 401}, {"detail", "Sign in again"}}));
  EXPECT_EQ(auth_events(), std::vector<Json>{Json({{"status", "signed_out"}})});
  // Other refusals never tell.
  server.script("GET", "/api/portal/me", Reply::detail(403, "forbidden"));
  EXPECT_EQ(api({{"method", "GET"}, {"path", "/me"}}).error().status, 403);
  // The events add up over the whole test, so 1 is still the signed_out from the refused renewal.
  EXPECT_EQ(auth_events().size(), 1u);
}

TEST(ApiReq, FieldsAreCheckedBeforeAnythingIsSent) {
  // Fields the reader doesn't know are ignored, not refused.
  EXPECT_TRUE(read_api_req({{"method", "GET"}, {"path", "/me"}, {"other", 1}}));
  struct Case {
    Json req;
    std::string reason;
  } cases[] = {
      {{{"path", "/me"}}, "missing field `method`"},
      {{{"method", "GET"}}, "missing field `path`"},
      {{{"method", 1}, {"path", "/me"}}, "invalid type for field `method`: expected a string"},
      {{{"method", "GET"}, {"path", "/me"}, {"timeout_ms", -1}}, "invalid type for field `timeout_ms`: expected a whole number 0 or more"},
      {{{"method", "GET"}, {"path", "/me"}, {"timeout_ms", 1.5}}, "invalid type for field `timeout_ms`: expected a whole number 0 or more"},
      {Json::array({"GET", "/me"}), "invalid type: expected a request record"},
  };
  // The array case holds the right values in the right order and still fails, because fields are
  // read by name.
  for (const auto& c : cases) EXPECT_EQ(read_api_req(c.req).error(), c.reason) << c.req;
}

}  // namespace
}  // namespace vorn
