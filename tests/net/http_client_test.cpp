#include "net/http_client.hpp"
#include "net/multipart.hpp"
#include "net/tls_settings.hpp"
#include "standin/runtime.hpp"
#include "standin/standin.hpp"
#include "standin/tls_server.hpp"
#include "support/fixtures.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

struct HttpClientTest : ::testing::Test {
  standin::Runtime runtime;
  standin::Server server;

  // Clears options.proxy whatever the caller passed, so a test that needs a proxy calls
  // HttpClient::create itself.
  std::shared_ptr<HttpClient> client(HttpClientOptions options = {}) {
    options.proxy = {};
    return *HttpClient::create(runtime.executor(), std::move(options));
  }
  HttpResult<HttpResponse> get(HttpClient& c, const std::string& url) {
    return runtime.run(c.send(HttpRequest{.url = url}));
  }
};

// Each request finishes before the next one starts, so a single connection is enough for all ten.
// It is counted at both ends: connections the server saw and connections the client opened.
TEST_F(HttpClientTest, SequentialRequestsShareOneConnectionAndCarryTheAgent) {
  server.route("GET", "/ping", [](const standin::Request&) { return Reply{200, "pong"}; });
  auto shared = client();
  for (int i = 0; i < 10; ++i) {
    auto answer = get(*shared, server.url() + "/ping");
    ASSERT_TRUE(answer) << answer.error().cause;
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, "pong");
  }
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(shared->connections_opened(), 1u);
  EXPECT_EQ(server.requests().back().header("User-Agent"), "VornDesktop/0.2.34");
}

// Every query carries its own number, so an answer handed to the wrong caller shows up: request 3
// must get "n=3" back.
TEST_F(HttpClientTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  server.route("GET", "/echo", [](const standin::Request& r) { return Reply{200, r.query}; });
  auto shared = client();
  std::vector<std::future<HttpResult<HttpResponse>>> answers;
  // All eight are spawned before the first get(), so they overlap. The futures are read in the
  // order of sending, whatever order the answers come in.
  for (int i = 0; i < 8; ++i)
    answers.push_back(boost::asio::co_spawn(
        runtime.executor(), shared->send(HttpRequest{.url = server.url() + "/echo?n=" + std::to_string(i)}),
        boost::asio::use_future));
  for (int i = 0; i < 8; ++i) {
    auto answer = answers[i].get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "n=" + std::to_string(i));
  }
}

// The first answer announces Connection: close, so its connection can't carry the second request.
// The client has to open another one instead of reporting a dropped connection.
TEST_F(HttpClientTest, AServerThatClosedAnIdleConnectionIsNotAFailure) {
  server.route("GET", "/close", [](const standin::Request&) { return Reply{200, "bye", {{"Connection", "close"}}}; });
  server.route("GET", "/ping", [](const standin::Request&) { return Reply{200, "pong"}; });
  auto shared = client();
  ASSERT_TRUE(get(*shared, server.url() + "/close"));
  auto answer = get(*shared, server.url() + "/ping");
  ASSERT_TRUE(answer) << answer.error().cause;
  EXPECT_EQ(answer->body, "pong");
}

TEST_F(HttpClientTest, OnlyGetAndHeadGoAgainWhenAReusedConnectionHangsUp) {
  // The first request on a reused connection is read and the connection closed without an answer;
  // a later one on a new connection is answered.
  for (std::string method : {"POST", "PUT", "DELETE", "GET"}) {
    SCOPED_TRACE(method);
    // A server of its own for each method starts every round with no pooled connection and with
    // its request count at zero.
    standin::Server fresh;
    std::atomic<int> seen = 0;
    fresh.route("GET", "/warm", [](const standin::Request&) { return Reply{200, "ok"}; });
    fresh.route(method, "/act", [&](const standin::Request&) {
      Reply reply{200, "done"};
      if (seen++ == 0) reply.fault = Reply::Fault::hang_up;
      return reply;
    });
    auto shared = client();
    // Leaves an open connection behind, so the request to /act goes out on a reused one. Without
    // it the hang-up would hit a new connection, which is a different case.
    ASSERT_TRUE(get(*shared, fresh.url() + "/warm"));
    auto answer = runtime.run(shared->send(HttpRequest{.method = method, .url = fresh.url() + "/act", .body = "x"}));
    // Repeating a GET is harmless, so two arrivals are right: the first was hung up on, the second
    // answered.
    if (method == "GET") {
      ASSERT_TRUE(answer) << answer.error().cause;
      EXPECT_EQ(seen, 2);
      continue;
    }
    // The server had read the request before it hung up and may have acted on it, so a second
    // sending could do the work twice. The caller gets the failure and the server must have seen
    // one request.
    ASSERT_FALSE(answer);
    EXPECT_EQ(network_error_text(answer.error()), "The connection to Vorn dropped: check your network and try again");
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(fresh.count(method, "/act"), 1u);
  }
}

TEST_F(HttpClientTest, ARedirectComesBackUnfollowed) {
  server.script("GET", "/old", Reply{302, "moved", {{"Location", "/new"}}});
  auto answer = get(*client(), server.url() + "/old");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302u);
  EXPECT_EQ(answer->body, "moved");
  // The server sent "Location"; the lower-case lookup shows that header names are matched without
  // regard to case.
  EXPECT_EQ(answer->header("location"), "/new");
  EXPECT_EQ(server.count("GET", "/new"), 0u);
}

TEST_F(HttpClientTest, FailuresGiveTheirSentence) {
  boost::asio::io_context io;
  // Port 0 lets the kernel pick a free port, and its number has to be read before the close.
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::string closed_url = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/x";
  closed.close();  // nothing listens there any more

  Reply stall;
  stall.fault = Reply::Fault::stall;
  Reply cut{200, std::string(4000, 'x')};
  cut.fault = Reply::Fault::cut;
  server.script("GET", "/stall", stall);
  server.script("GET", "/cut", cut);

  // Being refused by a port and failing to resolve a name count as the same kind of failure. The
  // .invalid domain is reserved and never resolves, so that case needs no particular network.
  struct Case {
    std::string url;
    HttpFailure kind;
    std::string sentence;
  } cases[] = {
      {closed_url, HttpFailure::no_connection, "couldn't connect to Vorn: check the address and your network"},
      {"http://name.invalid/x", HttpFailure::no_connection, "couldn't connect to Vorn: check the address and your network"},
      {server.url() + "/stall", HttpFailure::timed_out, "Vorn didn't answer in time"},
      {server.url() + "/cut", HttpFailure::dropped, "The connection to Vorn dropped: check your network and try again"},
  };
  // The short deadline is there for the stalled reply, which would otherwise hold up the test. One
  // client serves all four cases, so a failure must not spoil the request after it.
  auto shared = client({.deadline = 300ms});
  for (const auto& c : cases) {
    auto answer = get(*shared, c.url);
    ASSERT_FALSE(answer) << c.url;
    EXPECT_EQ(answer.error().kind, c.kind) << c.url << ": " << answer.error().cause;
    EXPECT_EQ(network_error_text(answer.error()), c.sentence);
  }
}

// The reply takes 400 ms, which is over the client's 100 ms deadline and well under the request's
// 5 s. The first request therefore fails; the second succeeds only if its own limit replaces the
// deadline. If the shorter of the two applied, it would fail at 100 ms as well.
TEST_F(HttpClientTest, ARequestsOwnLimitReplacesTheDeadline) {
  Reply slow{200, "late"};
  slow.delay = 400ms;
  server.script("GET", "/slow", slow);
  server.script("GET", "/slow", slow);
  auto shared = client({.deadline = 100ms});
  EXPECT_FALSE(get(*shared, server.url() + "/slow"));
  auto answer = runtime.run(shared->send(HttpRequest{.url = server.url() + "/slow", .time_limit = 5s}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "late");
}

TEST_F(HttpClientTest, AStreamedAnswerArrivesInPiecesWithoutATotalDeadline) {
  std::string long_body(100000, 'e');
  Reply slow{200, long_body};
  slow.delay = 300ms;
  server.script("GET", "/events", slow);
  // Without a deadline nothing limits the stream as a whole; each call of next() below brings its
  // own 5 s limit for one piece.
  auto streams = *HttpClient::create(runtime.executor(), {.deadline = std::nullopt, .proxy = {}});
  auto opened = runtime.run(streams->open(HttpRequest{.url = server.url() + "/events"}));
  ASSERT_TRUE(opened) << opened.error().cause;
  EXPECT_EQ((*opened)->status(), 200u);
  std::string got;
  int pieces = 0;
  for (;;) {
    auto piece = runtime.run((*opened)->next(5s));
    ASSERT_TRUE(piece);
    // An empty piece marks the end of the body, not a pause in it.
    if (piece->empty()) break;
    got += *piece;
    ++pieces;
  }
  EXPECT_EQ(got, long_body);
  // More than one piece shows that the 100000 bytes were passed on as they came and not collected
  // first.
  EXPECT_GT(pieces, 1);
}

TEST_F(HttpClientTest, MultipartBodiesCarryFieldsThenFiles) {
  // Echoes the content type, a newline and the body, so one comparison covers both header and
  // body.
  server.route("POST", "/upload", [](const standin::Request& r) {
    return Reply{200, r.header("Content-Type").value_or("") + "\n" + r.body};
  });
  // The second file has no type and holds a NUL byte. Its length is given explicitly because a
  // string built from the bare literal would end at that NUL.
  auto form = encode_multipart({.fields = {{"folder", "docs"}, {"note", "a \"quoted\" name"}},
                                .file_part_name = "file",
                                .files = {{"a.txt", "text/plain", "hello"}, {"b.bin", std::nullopt, std::string("\0\1", 2)}}});
  auto answer = runtime.run(client()->send(HttpRequest{
      .method = "POST", .url = server.url() + "/upload", .headers = {{"Content-Type", form.content_type}}, .body = form.body}));
  ASSERT_TRUE(answer);
  // The encoder chooses the boundary, so it is read back from the content type; 9 is the length of
  // "boundary=".
  auto boundary = form.content_type.substr(form.content_type.find("boundary=") + 9);
  // Quotes inside a field's value stay as they are, the file without a type gets no Content-Type
  // line, and the last boundary ends in two extra dashes.
  std::string expected = form.content_type + "\n" +
                         "--" + boundary + "\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\ndocs\r\n" +
                         "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\na \"quoted\" name\r\n" +
                         "--" + boundary +
                         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n" +
                         "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.bin\"\r\n\r\n" +
                         std::string("\0\1", 2) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(answer->body, expected);
}

TEST_F(HttpClientTest, PlainRequestsGoThroughTheProxyInAbsoluteForm) {
  // The route is the whole URL because a proxy receives the request target in absolute form. The
  // host can't be resolved, so an answer can only have come through the proxy.
  server.route("GET", "http://service.invalid/ping", [](const standin::Request&) { return Reply{200, "proxied"}; });
  HttpClientOptions options;
  auto proxied = *HttpClient::create(runtime.executor(), {.proxy = {.http = server.url()}});
  auto answer = get(*proxied, "http://service.invalid/ping");
  ASSERT_TRUE(answer) << answer.error().cause;
  EXPECT_EQ(answer->body, "proxied");
  // Host names the server the request is meant for, not the proxy that receives it.
  EXPECT_EQ(server.requests().back().header("Host"), "service.invalid");
}

// Adds a TLS server to the fixture. The authority's certificate is only read here; a client trusts
// it when a test passes it in test_authorities. at() puts different host names before the same
// port, so one server can be reached under several names.
struct TlsTest : HttpClientTest {
  std::string authority = testing::read_file(testing::fixture("account/tls/ca.pem"));
  standin::TlsServer tls{testing::read_file(testing::fixture("account/tls/server.pem")),
                         testing::read_file(testing::fixture("account/tls/server.key"))};
  std::string at(const std::string& host) { return "https://" + host + ":" + std::to_string(tls.port()) + "/"; }
};

TEST_F(TlsTest, AServerOfAnAuthorityOutsideTheCarriedRootsIsRefused) {
  auto answer = get(*client(), at("localhost"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(network_error_text(answer.error()), "couldn't connect to Vorn: check the address and your network");
  // The sentence for the user is the general one for a failed connection, so only the cause tells
  // a refused certificate from an unreachable server.
  EXPECT_NE(answer.error().cause.find("certificate verify failed"), std::string::npos) << answer.error().cause;
}

TEST_F(TlsTest, AnAddedTestAuthorityIsTrustedForTheNamesItsCertificateCarries) {
  auto trusting = client({.test_authorities = {authority}});
  // A name and an IP address are matched against different kinds of entries in a certificate, so
  // both are tried.
  for (auto host : {"localhost", "127.0.0.1"}) {
    auto answer = get(*trusting, at(host));
    ASSERT_TRUE(answer) << host << ": " << answer.error().cause;
    EXPECT_EQ(answer->body, "ok");
  }
}

TEST(CarriedRoots, HoldThePublicListWithoutThisMachinesLocallyAddedAuthorities) {
  auto roots = carried_roots_pem();
  // A lower bound on the size, so that an empty list can't pass the searches below.
  EXPECT_GT(roots.size(), 100000u);
  // With an error code, a missing directory yields an empty iteration instead of an exception, and
  // the loop is skipped on machines without it.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/local/share/ca-certificates", ignored)) {
    std::string local = testing::read_file(entry.path());
    // The first line of a PEM file is the same for every certificate, so the search starts after
    // it. 64 characters are one full PEM line, which keeps line breaks out of the searched text.
    auto body = local.find('\n');
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(roots.find(local.substr(body + 1, 64)), std::string_view::npos) << entry.path();
  }
}

}  // namespace
}  // namespace vorn
