// Faults injected at the service stand-in: connections cut at every phase of an exchange, stalls,
// malformed answers, 401 storms while the session is being renewed and a burst of connections.
// Every call ends with the sentence its failure calls for, the stored session is replaced only by
// a renewal that succeeded (or removed by one the service refused), and the settings stay as the
// person left them.
#include "ground/settings.hpp"
#include "portal_fixture.hpp"
#include "standin/event_feed.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

namespace vorn {
namespace {

using standin::Reply;
using Fault = Reply::Fault;

constexpr const char* dropped = "The connection to Vorn dropped: check your network and try again";

struct Faults : testing::PortalFixture {
  Faults() {
    st->settings.with([](Settings& settings) { settings.folders = {{"f-1", "/home/ada/site", "site"}}; });
    EXPECT_TRUE(write_settings(settings_snapshot(*st), settings_file()));
    settings_text = testing::read_file(settings_file());
  }
  std::filesystem::path settings_file() const { return dir / "data" / "settings.json"; }
  void expect_settings_untouched() {
    EXPECT_EQ(testing::read_file(settings_file()), settings_text);
    EXPECT_EQ(serialize_settings(settings_snapshot(*st)), settings_text);
  }

  // Each request on its own task, all at once; answers in the order asked.
  std::vector<PortalResult> send_together(std::size_t count, const std::shared_ptr<HttpClient>& with) {
    std::vector<std::future<PortalResult>> waiting;
    for (std::size_t i = 0; i < count; ++i) {
      PortalRequest request = portal_request(*st, "POST", "/apps", std::optional<Json>(Json{{"n", i}}),
                                             std::chrono::seconds(60));
      request.client = with;
      waiting.push_back(boost::asio::co_spawn(runtime.executor(), portal_send(std::move(request)),
                                              boost::asio::use_future));
    }
    std::vector<PortalResult> results;
    for (auto& answer : waiting) results.push_back(answer.get());
    return results;
  }
  std::size_t refreshes() { return server.count("POST", "/api/portal/token/refresh"); }

  std::string settings_text;
};

// The JSON body the echo route says it received.
Json echoed_body(const PortalAnswer& answer) {
  const Json seen = answer_json(answer.content_type, answer.body);
  return parse_json_strict(seen["body"].get<std::string>()).value_or(Json("not JSON"));
}

Reply with_fault(Fault fault, unsigned status = 200, std::string body = R"({"name": "site", "files": 12})") {
  Reply reply{status, std::move(body)};
  reply.headers = {{"Content-Type", "application/json"}};
  reply.fault = fault;
  return reply;
}

TEST_F(Faults, EveryPhaseOfAnExchangeEndsInItsSentence) {
  const Tokens signed_in = sign_in();
  struct Case {
    const char* phase;
    Reply reply;
    Json error;
  } cases[] = {
      {"closed after the request", with_fault(Fault::hang_up), {{"status", 0}, {"detail", "No connection: check your network"}}},
      {"cut inside the head", with_fault(Fault::cut_head), {{"status", 0}, {"detail", "No connection: check your network"}}},
      {"a head that is not HTTP", with_fault(Fault::garbled), {{"status", 0}, {"detail", "No connection: check your network"}}},
      {"cut inside the body", with_fault(Fault::cut), {{"status", 0}, {"detail", "The answer was cut off"}}},
      {"cut inside an error's body", with_fault(Fault::cut, 500), {{"status", 0}, {"detail", "The answer was cut off"}}},
      {"stalled", with_fault(Fault::stall), {{"status", 0}, {"detail", "No answer after 1 seconds"}, {"timeout", true}}},
      {"malformed error body", with_fault(Fault::none, 502, "{\"detail\": [1,"), {{"status", 502}, {"detail", "502 error"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    server.script("POST", "/api/portal/apps", c.reply);
    auto failed = send("POST", "/apps", std::optional<Json>(Json::object()), std::chrono::milliseconds(1500));
    ASSERT_FALSE(failed);
    EXPECT_EQ(write_api_error(failed.error()), c.error);
    EXPECT_EQ(session(), signed_in);
    // The next request finds the service again.
    auto next = send("POST", "/apps", std::optional<Json>(Json{{"after", c.phase}}));
    ASSERT_TRUE(next) << next.error().detail;
    EXPECT_EQ(echoed_body(*next), (Json{{"after", c.phase}}));
  }
  // A success whose body is not the JSON it claims reads as null, not as a failure.
  server.script("POST", "/api/portal/apps", with_fault(Fault::none, 200, "{\"name\": "));
  auto malformed = send("POST", "/apps");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(answer_json(malformed->content_type, malformed->body), Json(nullptr));
  expect_settings_untouched();
}

TEST_F(Faults, EveryPhaseOfARenewalKeepsTheSession) {
  const Tokens signed_in = sign_in();
  portal.revoke(signed_in.access_token);
  // A deadline short enough to see a stalled renewal end.
  auto client = *HttpClient::create(runtime.executor(), {.deadline = std::chrono::seconds(1), .proxy = {}});
  struct Case {
    const char* phase;
    Reply reply;
    std::string sentence;
  } cases[] = {
      {"closed after the request", with_fault(Fault::hang_up), dropped},
      {"cut inside the head", with_fault(Fault::cut_head), dropped},
      {"a head that is not HTTP", with_fault(Fault::garbled), dropped},
      {"cut inside the body", with_fault(Fault::cut), dropped},
      {"stalled", with_fault(Fault::stall), "Vorn didn't answer in time"},
      {"malformed body", with_fault(Fault::none, 200, "{\"access_token\": \"a\", "), "Vorn's answer wasn't understood"},
      {"a body of another kind", with_fault(Fault::none, 200, "[\"a\", \"r\", \"3600\", \"d\"]"),
       "Vorn's answer wasn't understood"},
      {"a server error", with_fault(Fault::none, 503, "<html>busy</html>"), "couldn't reach Vorn (503)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    server.script("POST", "/api/portal/token/refresh", c.reply);
    auto results = send_together(1, client);
    ASSERT_FALSE(results.front());
    EXPECT_EQ(write_api_error(results.front().error()), (Json{{"status", 0}, {"detail", c.sentence}}));
    EXPECT_EQ(session(), signed_in);
  }
  // With the service whole again the same session is renewed and the request goes through.
  auto renewed = send_together(1, client);
  ASSERT_TRUE(renewed.front()) << renewed.front().error().detail;
  EXPECT_NE(session()->access_token, signed_in.access_token);
  EXPECT_NE(session()->refresh_token, signed_in.refresh_token);
  expect_settings_untouched();
}

TEST_F(Faults, A401StormRenewsOnceEvenWhenARenewalIsCut) {
  const Tokens signed_in = sign_in();
  portal.revoke(signed_in.access_token);
  // The first renewal is cut: its caller is told so, every other caller renews after it.
  server.script("POST", "/api/portal/token/refresh", with_fault(Fault::cut));
  auto results = send_together(50, client);
  std::size_t cut = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) {
      EXPECT_EQ(write_api_error(results[i].error()), (Json{{"status", 0}, {"detail", dropped}}));
      ++cut;
      continue;
    }
    // Answered at all means sent with the renewed token: the old one is refused.
    EXPECT_EQ(echoed_body(*results[i]), (Json{{"n", i}}));
  }
  EXPECT_EQ(cut, 1u);
  EXPECT_EQ(refreshes(), 2u);
  EXPECT_NE(session()->access_token, signed_in.access_token);

  // A renewal the service refuses ends the session once for everybody. The refusal is held back
  // until every request has been refused with the old token: a request that only starts once the
  // session has ended is not signed in at all, and says so ("Not signed in").
  const Tokens second = *session();
  portal.revoke(second.access_token);
  auto refusal_body = std::make_shared<standin::Feed>();
  Reply refusal{401, ""};
  refusal.headers = {{"Content-Type", "application/json"}};
  refusal.feed = refusal_body;
  server.script("POST", "/api/portal/token/refresh", refusal);
  const std::size_t asked_before = server.count("POST", "/api/portal/apps");
  auto storm = std::async(std::launch::async, [&] { return send_together(50, client); });
  EXPECT_TRUE(testing::eventually([&] { return server.count("POST", "/api/portal/apps") == asked_before + 50; }));
  refusal_body->send(R"({"detail": "refresh token revoked"})");
  refusal_body->end();
  for (const auto& result : storm.get()) {
    ASSERT_FALSE(result);
    EXPECT_EQ(write_api_error(result.error()), (Json{{"status", 401}, {"detail", "Sign in again"}}));
  }
  EXPECT_EQ(refreshes(), 3u);
  EXPECT_FALSE(session());
  expect_settings_untouched();
}

TEST_F(Faults, ABurstOfTwoHundredConnectionsGetsEveryAnswerToItsCaller) {
  const Tokens signed_in = sign_in();
  // Two hundred clients, each with connections of its own, at once.
  std::vector<std::future<PortalResult>> waiting;
  for (std::size_t i = 0; i < 200; ++i) {
    PortalRequest request = portal_request(*st, "POST", "/apps", std::optional<Json>(Json{{"n", i}}),
                                           std::chrono::seconds(60));
    request.client = *HttpClient::create(runtime.executor(), {.proxy = {}});
    waiting.push_back(boost::asio::co_spawn(runtime.executor(), portal_send(std::move(request)), boost::asio::use_future));
  }
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    auto answer = waiting[i].get();
    ASSERT_TRUE(answer) << i << ": " << answer.error().detail;
    EXPECT_EQ(echoed_body(*answer), (Json{{"n", i}}));
  }
  EXPECT_GE(server.connections(), 200u);
  // The shared client takes the same burst over its pool.
  for (const auto& result : send_together(200, client)) EXPECT_TRUE(result);
  EXPECT_EQ(session(), signed_in);
  EXPECT_EQ(refreshes(), 0u);
  expect_settings_untouched();
}

}  // namespace
}  // namespace vorn
