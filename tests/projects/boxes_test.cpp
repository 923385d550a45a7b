/*
 * Checks the connection to a project's box, the requests and event stream that use it, and the
 * rules for hosts, paths and bodies. A call gets a connection from the service, checks it and
 * stores it in st->boxes, then talks to the box with its token; a stream does the same and reports
 * to a sink. One local server plays both the service and the box. Connections, streams and
 * terminals live in that shared state: leave_box lets go of one project but keeps its pinned code
 * origin, while reset_boxes ends the streams and terminals of all projects and forgets the pins.
 */
#include "account/account_fixture.hpp"
#include "account/box_calls.hpp"
#include "account/box_streams.hpp"
#include "account/boxes.hpp"
#include "core/abortable_task.hpp"
#include "core/url.hpp"
#include "ground/settings.hpp"
#include "standin/box_service.hpp"
#include "standin/event_feed.hpp"
#include "streams/stream_fixture.hpp"

namespace vorn {
namespace {

using standin::Reply;
using testing::state;

using standin::test_project_id;

struct Boxes : testing::AccountFixture {
  standin::BoxService computers{server};
  BoxAccess access;

  Boxes() {
    service.add_person("ada@example.com", {"pw"});
    auto pair = service.issue("ada@example.com");
    EXPECT_TRUE(store->save(server.url(), {pair.access_token, pair.refresh_token, "dev-standin", 4'000'000'000}));
    computers.add_project(std::string(test_project_id));
    st->boxes = std::make_shared<BoxState>();
    access = box_access(*st);
  }
  // Asks the service for a new connection at every call, while cached() reuses a stored one that
  // is still fresh.
  std::expected<BoxConnection, ApiError> connect() { return run(connect_box(access, std::string(test_project_id))); }
  std::expected<BoxConnection, ApiError> cached() { return run(box_connection(access, std::string(test_project_id))); }
  // An answer that passes the checks, for tests to spoil in one place. A given code replaces
  // code_url, which lets a test offer another origin.
  Json good_answer(std::string code = "") {
    return Json{{"code_url", code.empty() ? server.url() + "/" : code},
                {"preview_url", computers.preview_origin() + "/"},
                {"preview_signin", computers.preview_origin() + "/__vorn/auth?x=1"},
                {"token", "t"}};
  }
  std::expected<BoxAnswer, ApiError> call(std::string method, std::string path, BoxBody body = {}) {
    return run(box_request({access, std::string(test_project_id), std::move(method), std::move(path), std::move(body),
                            std::chrono::seconds(10), false}));
  }
};

Json from_box(std::uint16_t status, std::string detail) { return write_api_error(box_error(status, std::move(detail))); }
const std::string bad_address = "The project’s address didn’t look right, so the app didn’t use it.";

TEST(ProjectIds, TheRule) {
  EXPECT_TRUE(is_project_id("cp_0123456789"));
  for (auto bad : {"cp_012345678A", "cp_012345678", "xp_0123456789", "cp_0123456789a", ""}) EXPECT_FALSE(is_project_id(bad)) << bad;
}

TEST(BoxHosts, HostRules) {
  // The built-in server is paired with the hosting domain from the configuration, the other remote
  // one with the domain above its own host: vorn.example.test gives example.test.
  const std::string builtin = built_in_server_url();
  const std::string domain(config::app_hosting_domain);
  struct Case {
    std::string address, label, server;
    bool ok;
  };
  // The host has to be the label, a hyphen and ten hexadecimal digits directly under that domain;
  // the g in 012345678g fails. Port 443 is the default for https and changes nothing, but 8443 is
  // refused, as are a user name and a fragment. Plain http on this computer is accepted by its
  // three usual names, and then only if the server is local too.
  const Case cases[] = {
      {"https://code-0123456789." + domain + "/", "code", builtin, true},
      {"https://code-0123456789." + domain + ":443/", "code", builtin, true},
      {"https://code-0123456789." + domain + ":8443/", "code", builtin, false},
      {"https://code-0123456789.other.example/", "code", builtin, false},
      {"https://code-0123456789.example.test/", "code", "https://vorn.example.test", true},
      {"https://code-0123456789.test/", "code", "https://vorn.example.test", false},
      {"https://code-0123456789..test/", "code", "https://vorn.example.test", false},
      {"https://code-012345678g.example.test/", "code", "https://vorn.example.test", false},
      {"https://preview-0123456789.example.test/", "code", "https://vorn.example.test", false},
      {"https://u:p@code-0123456789.example.test/", "code", "https://vorn.example.test", false},
      {"https://code-0123456789.example.test/#x", "code", "https://vorn.example.test", false},
      {"http://127.0.0.1:3000/", "code", "http://localhost:8080", true},
      {"http://localhost:3000/", "code", "http://localhost:8080", true},
      {"http://[::1]:3000/", "code", "http://localhost:8080", true},
      {"http://127.0.0.1:3000/", "code", "https://vorn.example.test", false},
      {"http://10.0.0.1/", "code", "http://localhost:8080", false},
      {"ftp://127.0.0.1/", "code", "http://localhost:8080", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_box_host(c.address, c.label, c.server).has_value(), c.ok) << c.address;
}

TEST_F(Boxes, ConnectChecksTheAnswerAndKeepsOnlyWhatIsNeeded) {
  auto made = connect();
  ASSERT_TRUE(made) << made.error().detail;
  EXPECT_EQ(made->code_origin, server.url());
  EXPECT_EQ(made->preview_origin, computers.preview_origin());
  EXPECT_EQ(made->preview_signin, computers.preview_origin() + "/__vorn/auth?t=1");
  auto stored = st->boxes->connections.copy().at(std::string(test_project_id));
  // The sign-in address goes to the caller alone; the stored copy is kept without it.
  EXPECT_FALSE(stored.preview_signin);
  EXPECT_EQ(run(connect_box(access, "cp_012345678A")).error().detail, "no such project");
  EXPECT_FALSE(run(connect_box(access, "cp_012345678A")).error().data);
}

TEST_F(Boxes, RefusedAnswers) {
  // Spoils one member of a good answer, so a refusal can be traced to that member. A null value
  // removes it.
  auto with = [&](const char* member, Json value) {
    auto body = good_answer();
    if (value.is_null()) body.erase(member);
    else body[member] = value;
    return body;
  };
  const std::string p = computers.preview_origin();
  // code_url and preview_url have to be bare origins, and preview_signin has to lie at
  // /__vorn/auth on the preview origin. The token goes into a header, so a line break in it is
  // refused; its length may be 1 to 4096.
  const Json refused[] = {
      with("code_url", nullptr),
      with("code_url", 5),
      with("code_url", server.url() + "/api"),
      with("code_url", server.url() + "/?q=1"),
      with("preview_url", "http://127.0.0.2:9/"),
      with("preview_url", p + "/x"),
      with("preview_signin", p + "/__vorn/auth/"),
      with("preview_signin", "http://127.0.0.1:10/__vorn/auth"),
      with("token", ""),
      with("token", std::string(4097, 't')),
      with("token", "a\nb"),
  };
  for (const auto& body : refused) {
    computers.answer_next(std::string(test_project_id), body);
    auto made = connect();
    ASSERT_FALSE(made) << body;
    EXPECT_EQ(write_api_error(made.error()), from_box(502, bad_address)) << body;
  }
  // Refused answers must leave no trace, or a later call could pick one up as a stored connection.
  EXPECT_TRUE(st->boxes->connections.copy().empty());
  computers.answer_next(std::string(test_project_id), with("token", std::string(4096, 't')));
  EXPECT_TRUE(connect());
}

TEST_F(Boxes, CodeOriginIsPinnedUntilReset) {
  ASSERT_TRUE(connect());
  const auto first = st->boxes->connections.copy().at(std::string(test_project_id));
  computers.answer_next(std::string(test_project_id), good_answer("http://127.0.0.1:1/"));
  EXPECT_EQ(write_api_error(connect().error()), from_box(502, bad_address));
  EXPECT_EQ(st->boxes->connections.copy().at(std::string(test_project_id)).token, first.token);
  leave_box(*st->boxes, std::string(test_project_id));  // leaving keeps the pin
  computers.answer_next(std::string(test_project_id), good_answer("http://127.0.0.1:1/"));
  EXPECT_FALSE(connect());
  // The pin outlives the connections, so leaving and reconnecting can't move the project to
  // another code origin; a reset can, after which the same answer is accepted.
  reset_boxes(*st->boxes);
  computers.answer_next(std::string(test_project_id), good_answer("http://127.0.0.1:1/"));
  EXPECT_TRUE(connect());
}

TEST_F(Boxes, CachedConnectionIsReusedFor720Seconds) {
  ASSERT_TRUE(cached());
  // Moves the creation time back instead of waiting. The entry must exist, since at() throws
  // otherwise.
  auto age = [&](std::chrono::seconds by) {
    st->boxes->connections.with([&](auto& c) { c.at(std::string(test_project_id)).created = std::chrono::steady_clock::now() - by; });
  };
  age(std::chrono::seconds(719));
  ASSERT_TRUE(cached());
  EXPECT_EQ(computers.connects(), 1u);
  // The limit itself counts as too old: at 719 seconds the connection is reused, at 720 a second
  // connect is made.
  age(std::chrono::seconds(720));
  ASSERT_TRUE(cached());
  EXPECT_EQ(computers.connects(), 2u);
  st->boxes->connections.with([&](auto& c) { c.at(std::string(test_project_id)).server = "http://127.0.0.1:1"; });
  ASSERT_TRUE(cached());  // made for another service address
  EXPECT_EQ(computers.connects(), 3u);
}

TEST(BoxPaths, AllowListAndPathRules) {
  // Escapes are decoded once before the check: ab%2Dcd becomes ab-cd and passes, %2F and %2E%2E
  // become a separator and a parent step and fail, and %2525 leaves %25, which is an escape again.
  // An escaped space is fine in a file path, but not in a session id. In a query, ../x fails and
  // a..b passes.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"GET", "/api/session", true},
      {"PUT", "/api/session", false},
      {"GET", "/api/fs/read", false},
      {"GET", "/api/fs/list/x", false},
      {"POST", "/api/session/x/prompt/y", false},
      {"GET", "/api/session/ab%2Dcd/message", true},
      {"GET", "/api/session/ab%2Fcd/message", false},
      {"GET", "/api/session/%2E%2E/message", false},
      {"GET", "/api/session/a%2525b/message", false},
      {"GET", "/api/session/a%20b/message", false},
      {"GET", "/api/fs/read/notes%20today.md?offset=10", true},
      {"GET", "/api/fs/read/a/b/c.md", true},
      {"GET", "/api/fs/read/x/", false},
      {"GET", "/api/fs/read/a b", false},
      {"GET", "/api/fs//read/a", false},
      {"GET", "/api/fs/read/a#b", false},
      {"GET", "/api/fs/list?p=../x", false},
      {"GET", "/api/fs/list?p=a..b", true},
      {"POST", "/api/session/s1/permission/p1/reply", true},
      {"POST", "/api/experimental/fs/write", true},
  };
  for (const auto& [method, path, allowed] : cases) {
    auto segments = check_box_path(path);
    EXPECT_EQ(segments && box_route_allowed(method, *segments), allowed) << method << " " << path;
  }
  // The prefix has 13 characters, so 3987 more make the longest allowed path of 4000.
  EXPECT_FALSE(check_box_path("/api/fs/read/" + std::string(3988, 'a')));
  EXPECT_TRUE(check_box_path("/api/fs/read/" + std::string(3987, 'a')));
  EXPECT_TRUE(check_box_path("/api/fs/read/{x}"));
  // Braces pass the path check but not box_url, so passing the first doesn't mean that an address
  // can be built.
  EXPECT_FALSE(box_url("http://127.0.0.1:5", "/api/fs/read/{x}"));
  EXPECT_EQ(box_url("http://127.0.0.1:5", "/api/session?x=1"), "http://127.0.0.1:5/api/session?x=1");
}

TEST(BoxBodies, Decoding) {
  // The flag asks for text: no parsing takes place, and an empty body is an empty string and not
  // null. Without it, a body that doesn't parse falls back to text. Bytes that aren't UTF-8 become
  // U+FFFD.
  EXPECT_EQ(decode_box_body("", false), Json(nullptr));
  EXPECT_EQ(decode_box_body("", true), Json(""));
  EXPECT_EQ(decode_box_body("hello", false), Json("hello"));
  EXPECT_EQ(decode_box_body(R"({"a":1})", false), (Json{{"a", 1}}));
  EXPECT_EQ(decode_box_body(R"({"a":1})", true), Json(R"({"a":1})"));
  EXPECT_EQ(decode_box_body("a\xff", true), Json("a\xEF\xBF\xBD"));
}

TEST_F(Boxes, RequestsCarryTheConnectionAndRetryOnceAfterARefusedToken) {
  computers.echo("POST", "/api/session");
  auto answer = call("POST", "/api/session", Json{{"x", 1}});
  ASSERT_TRUE(answer) << answer.error().detail;
  auto seen = decode_box_body(answer->body, false);
  EXPECT_EQ(seen["authorization"], "Bearer box-token-1");
  EXPECT_EQ(seen["content_type"], "application/json");
  EXPECT_EQ(seen["body"], R"({"x":1})");
  EXPECT_EQ(seen["ticket"], nullptr);

  computers.expire_tokens();  // one refusal, then a fresh connection
  answer = call("POST", "/api/session", std::string("\x00\x01", 2));
  ASSERT_TRUE(answer);
  seen = decode_box_body(answer->body, false);
  EXPECT_EQ(seen["authorization"], "Bearer box-token-2");
  EXPECT_EQ(seen["content_type"], "application/octet-stream");

  // Two refusals are needed, one for the first attempt and one for the retry with a new
  // connection. After the second the connection is dropped, so the next call starts with a fresh
  // one.
  server.script("POST", "/api/session", Reply::detail(401, "no"));
  server.script("POST", "/api/session", Reply::detail(401, "no"));
  EXPECT_EQ(write_api_error(call("POST", "/api/session").error()),
            from_box(401, "The connection to the project expired. Open the project again."));
  EXPECT_TRUE(st->boxes->connections.copy().empty());

  server.script("POST", "/api/session", Reply::detail(503, "busy"));
  // A 503 isn't retried, and the box's own word busy gives way to a fixed sentence with the
  // status.
  EXPECT_EQ(write_api_error(call("POST", "/api/session").error()), from_box(503, "The project’s agent said no (503)."));
}

TEST_F(Boxes, AnswerSizeLimit) {
  const Json too_large = from_box(413, "That’s too large to show here.");
  constexpr std::size_t limit = 5000;
  auto call_within = [&](Reply reply) {
    server.script("GET", "/api/session", std::move(reply));
    BoxRequest request{access, std::string(test_project_id), "GET", "/api/session", {}, std::chrono::seconds(10), false};
    request.answer_limit = limit;
    return run(box_request(std::move(request)));
  };
  // Exact whether the length is announced or the body comes in chunks, and whatever the status.
  for (bool announced : {true, false}) {
    EXPECT_EQ(call_within(Reply::of(200, standin::made_body(limit, announced)))->body, std::string(limit, 'x'));
    // Size comes before status: a 500 with 5001 bytes is reported as 413.
    EXPECT_EQ(write_api_error(call_within(Reply::of(500, standin::made_body(limit + 1, announced))).error()), too_large);
  }
  // An answer above the limit by its announced length is refused unread.
  auto huge = standin::made_body(box_answer_limit + 1);
  server.script("GET", "/api/session", Reply::of(200, huge));
  EXPECT_EQ(write_api_error(call("GET", "/api/session").error()), too_large);
  EXPECT_LT(huge->sent, box_answer_limit / 2);
}

TEST_F(Boxes, ServiceRefusalsComeBackUnchanged) {
  server.script("POST", standin::BoxService::connect_path(std::string(test_project_id)), Reply::detail(409, "asleep"));
  auto failed = call("GET", "/api/session");
  EXPECT_EQ(failed.error().status, 409);
  EXPECT_EQ(failed.error().detail, "asleep");
}

TEST(BoxUtf8, LongestValidPrefix) {
  EXPECT_EQ(valid_utf8_prefix("caf\xC3"), 3u);
  EXPECT_EQ(valid_utf8_prefix("caf\xC3\xA9"), 5u);
  // The literal is split because b and c are hexadecimal digits and would be read into the escape.
  EXPECT_EQ(valid_utf8_prefix("a\xff" "bc"), 1u);
  EXPECT_EQ(valid_utf8_prefix("\xED\xA0\x80"), 0u);  // a surrogate
}

// Turns the callbacks into entries of one list, so a test can compare their order. It holds
// reports by reference, so the list has to outlive the stream.
struct Sink : BoxSink {
  testing::Reports& reports;
  explicit Sink(testing::Reports& r) : reports(r) {}
  void event(const std::string& p, Json value) override {
    EXPECT_EQ(p, test_project_id);
    reports.add(testing::event(std::move(value)));
  }
  void state(const std::string& p, std::string_view word) override {
    EXPECT_EQ(p, test_project_id);
    reports.add(testing::state(word));
  }
  void pty(const PtyMessage&) override {}
  void signed_out() override { reports.add(testing::signed_out_report); }
};

struct BoxStreams : Boxes {
  testing::Reports reports;
  BoxStreamTimings timings{std::chrono::milliseconds(1), std::chrono::seconds(10), std::chrono::seconds(10)};
  // Scripts the answer to the next event request, so it has to run before the stream connects.
  std::shared_ptr<standin::Feed> feed() {
    auto feed = std::make_shared<standin::Feed>();
    server.script("GET", "/api/event", standin::Feed::reply(feed));
    return feed;
  }
  void open() {
    auto executor = runtime.executor();
    ASSERT_TRUE(open_box_stream(access, executor, std::string(test_project_id), std::make_shared<Sink>(reports),
                                [executor] { return HttpClient::create(executor, {.deadline = std::nullopt, .proxy = {}}); },
                                timings));
  }
  // Stops the streams before reports goes, since the sinks still refer to it.
  ~BoxStreams() override { reset_boxes(*st->boxes); }
};

TEST_F(BoxStreams, PassesOnMessagesAndReconnects) {
  auto first = feed();
  open();
  ASSERT_TRUE(first->wait_opened());
  // Two of these aren't passed on: the message with another event name and the one that isn't
  // JSON. The é is cut between its two bytes, so the client has to keep the first until the next
  // piece arrives.
  first->send("data: {\"a\":1}\n\nevent: other\ndata: {\"b\":2}\n\ndata: not json\n\ndata: {\"c\":\"caf\xC3");
  first->send("\xA9\"}\n\n");
  ASSERT_TRUE(reports.wait_for(testing::event(Json{{"c", "café"}})));
  // Scripted before the first feed ends, or the reconnect could come before there is a feed for
  // it.
  auto second = feed();
  first->end();
  ASSERT_TRUE(second->wait_opened());
  second->send("data: [1]\n\n");
  ASSERT_TRUE(reports.wait_for(testing::event(Json::array({1}))));
  EXPECT_EQ(reports.entries(), (std::vector<Json>{state("connecting"), state("open"), testing::event(Json{{"a", 1}}),
                                                  testing::event(Json{{"c", "café"}}), state("connecting"),
                                                  state("connecting"), state("open"), testing::event(Json::array({1}))}));
  EXPECT_EQ(server.requests().back().header("Accept"), "text/event-stream");
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer box-token-1");
}

TEST_F(BoxStreams, UndecodableBytesEndTheStream) {
  auto first = feed();
  open();
  ASSERT_TRUE(first->wait_opened());
  // No UTF-8 character contains the byte FF, so waiting for more input can't complete anything;
  // the client has to hang up.
  first->send(std::string(16, '\xff'));
  first->send("\xff");
  ASSERT_TRUE(first->wait_hung_up());
}

TEST_F(BoxStreams, ServiceRefusalStopsAndOpeningAgainReplacesTheTask) {
  // When the service refuses the connect, the stream reports stopped instead of trying again; it
  // takes a new open() to go on.
  server.script("POST", standin::BoxService::connect_path(std::string(test_project_id)), Reply::detail(404, "gone"));
  open();
  ASSERT_TRUE(reports.wait_for(state("stopped")));
  EXPECT_EQ(reports.entries(), (std::vector<Json>{state("connecting"), state("stopped")}));
  auto first = feed();
  reports.clear();
  open();
  ASSERT_TRUE(first->wait_opened());
  auto second = feed();
  open();  // the first task is stopped before the second starts
  ASSERT_TRUE(first->wait_hung_up());
  ASSERT_TRUE(second->wait_opened());
  EXPECT_EQ(st->boxes->streams.copy().size(), 1u);
  reset_boxes(*st->boxes);
  ASSERT_TRUE(second->wait_hung_up());
  EXPECT_TRUE(st->boxes->streams.copy().empty());
}

TEST_F(Boxes, LeaveClosesOnlyTheProjectsTerminals) {
  std::vector<std::string> closed;
  st->boxes->terminals.with([&](auto& t) {
    t["t1"] = BoxTerminal{std::string(test_project_id), {}, [&] { closed.push_back("t1"); }};
    t["t2"] = BoxTerminal{"cp_aaaaaaaaaa", {}, [&] { closed.push_back("t2"); }};
  });
  leave_box(*st->boxes, std::string(test_project_id));
  EXPECT_EQ(closed, std::vector<std::string>{"t1"});
  reset_boxes(*st->boxes);
  // t1 appears once: leaving the project removed it, so the reset doesn't close it again.
  EXPECT_EQ(closed, (std::vector<std::string>{"t1", "t2"}));
}

}  // namespace
}  // namespace vorn
