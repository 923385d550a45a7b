/*
 * Tests both halves of connecting an outside account against a scripted service. connect_start
 * posts a challenge and a state, opens the page the service names and keeps the matching secrets
 * as the pending hand-shake; connect_finish_task later sends the code with those secrets and
 * reports the outcome through a callback. The fixture's stored session, scripted replies and list
 * of opened pages let each test see what was sent, kept and shown.
 */
#include "account/connect.hpp"
#include "account/account_fixture.hpp"
#include "account/pending.hpp"
#include "core/encoding.hpp"
#include "core/unix_time.hpp"

namespace vorn {
namespace {

using standin::Reply;

struct AccountConnect : testing::AccountFixture {
  const std::string start_path = "/api/portal/agents/helper-1/oauth/slack/app-start";
  const std::string finish_path = "/api/portal/agents/helper-1/oauth/app-finish";

  // The stored session is good for another hour: StartRefusals counts requests, and a token
  // renewal would add one of its own.
  AccountConnect() {
    service.add_person("ada@example.com", {"pw"});
    auto pair = service.issue("ada@example.com");
    EXPECT_TRUE(store->save(server.url(), {pair.access_token, pair.refresh_token, "dev-standin", unix_now() + 3600}));
  }

  std::expected<void, ApiError> start(ConnectArgs args) { return run(connect_start(*st, hooks, std::move(args))); }
  // The two empty optionals must reach the service as a null label and login_hint, not be left out
  // of the body.
  ConnectArgs slack() { return {"helper-1", "slack", "ctx-9", std::nullopt, std::nullopt}; }
};

TEST_F(AccountConnect, StartKeepsTheHandShakeAndOpensTheServicePage) {
  const std::string page = server.url() + "/oauth/slack/app?ticket=t1";
  server.script("POST", start_path, Reply::json(200, Json{{"url", page}}));
  ASSERT_TRUE(start(slack()));
  EXPECT_EQ(opened, std::vector<std::string>{page});

  const auto body = server.requests().back().json();
  // Comparing the keys as a list pins their order as well as the absence of extra ones, so Json
  // has to keep keys in the order they were inserted.
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"challenge", "app_state", "context_id", "label", "login_hint"}));
  EXPECT_EQ(body["context_id"], "ctx-9");
  EXPECT_TRUE(body["label"].is_null());
  EXPECT_TRUE(body["login_hint"].is_null());

  const auto pending = st->pending->connect.copy();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->server, server.url());
  EXPECT_EQ(pending->assistant_id, "helper-1");
  EXPECT_EQ(pending->app_state, body["app_state"]);
  EXPECT_EQ(pending->app_state.size(), 32u);
  // 43 characters is the shortest verifier PKCE allows, and the length 32 bytes take in unpadded
  // base64url.
  EXPECT_EQ(pending->verifier.size(), 43u);
  // Only the hash of the verifier goes out at this stage. The verifier itself stays in the pending
  // hand-shake until the finish request proves that both came from the same client.
  EXPECT_EQ(base64url_encode(sha256(pending->verifier)), body["challenge"]);

  // A second start replaces the hand-shake, so the first round trip's link no longer matches.
  server.script("POST", start_path, Reply::json(200, Json{{"url", page}}));
  ASSERT_TRUE(start(slack()));
  EXPECT_NE(st->pending->connect.copy()->app_state, pending->app_state);
}

TEST_F(AccountConnect, StartRefusals) {
  struct Case {
    ConnectArgs args;
    std::optional<Reply> answer;
    std::uint16_t status;
    std::string detail;
  };
  const std::string slack_page = server.url() + "/oauth/slack/app?x=1";
  // Cases without an answer must be refused before a request is made: a provider in the wrong case
  // or not on offer, an id of 81 characters, an id with a slash. The others reach the service. Of
  // those, a page is turned down if it belongs to another provider, is missing, is not a string or
  // lies on another host, while a refusal by the service keeps its own status and detail.
  const Case cases[] = {
      {{"helper-1", "Slack"}, std::nullopt, 400, "That account can't be connected"},
      {{"helper-1", "github"}, std::nullopt, 400, "That account can't be connected"},
      {{std::string(81, 'a'), "slack"}, std::nullopt, 400, "That account can't be connected"},
      {{"a/b", "slack"}, std::nullopt, 400, "That account can't be connected"},
      {{"helper-1", "google"}, Reply::json(200, Json{{"url", slack_page}}), 502, "Vorn's answer wasn't understood"},
      {{"helper-1", "slack"}, Reply::json(200, Json::object()), 502, "Vorn's answer wasn't understood"},
      {{"helper-1", "slack"}, Reply::json(200, Json{{"url", 7}}), 502, "Vorn's answer wasn't understood"},
      {{"helper-1", "slack"}, Reply::json(200, Json{{"url", "https://elsewhere.example/oauth/slack/app?x=1"}}), 502,
       "Vorn's answer wasn't understood"},
      {{"helper-1", "slack"}, Reply::detail(409, "Slack is already connected"), 409, "Slack is already connected"},
  };
  for (const auto& c : cases) {
    // The id can be fixed here because each case with a scripted answer uses helper-1.
    const auto path = "/api/portal/agents/helper-1/oauth/" + c.args.provider + "/app-start";
    if (c.answer) server.script("POST", path, *c.answer);
    const auto before = server.requests().size();
    auto result = start(c.args);
    ASSERT_FALSE(result) << c.args.provider;
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_EQ(result.error().detail, c.detail);
    EXPECT_FALSE(result.error().timeout);
    // Tells a local refusal from one made after asking: the count grows by one with a scripted
    // answer and by none without.
    EXPECT_EQ(server.requests().size(), before + (c.answer ? 1 : 0));
  }
  // Checked once after the loop, since a pending hand-shake or an opened page left by an earlier
  // case would still be there.
  EXPECT_FALSE(st->pending->connect.copy());
  EXPECT_TRUE(opened.empty());
}

TEST_F(AccountConnect, FinishReportsTheServiceAnswerOrItsRefusal) {
  // Built by hand instead of through connect_start, so the request below can be compared with
  // known values for the verifier and the state.
  PendingSignIn pending{server.url(), "helper-1", "the-verifier", "the-state", std::nullopt, {}};
  std::vector<Json> reports;
  auto record = [&](Json payload) { reports.push_back(std::move(payload)); };

  const Json connected{{"provider", "slack"}, {"label", "Team"}, {"context_id", "ctx-9"}};
  server.script("POST", finish_path, Reply::json(200, connected));
  run(connect_finish_task(*st, pending, "code-1", record));
  EXPECT_EQ(server.requests().back().json(),
            (Json{{"code", "code-1"}, {"code_verifier", "the-verifier"}, {"state", "the-state"}}));

  // A refusal goes through the same callback as a success, as an object whose "error" holds the
  // service's detail; the success is passed on unchanged.
  server.script("POST", finish_path, Reply::detail(400, "That code has expired"));
  run(connect_finish_task(*st, pending, "code-2", record));
  EXPECT_EQ(reports, (std::vector<Json>{connected, Json{{"error", "That code has expired"}}}));
}

}  // namespace
}  // namespace vorn
