#include "workspace/vorn_model.hpp"

#include "account/access.hpp"
#include "account/stores.hpp"
#include "core/unix_time.hpp"
#include "net/http_client.hpp"
#include "ollama_standin/ollama_standin.hpp"
#include "standin/account_service.hpp"
#include "standin/runtime.hpp"
#include "standin/standin.hpp"
#include "support/descriptor_pressure.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace vorn {
namespace {

namespace asio = boost::asio;

class MemoryStore final : public SessionStore {
 public:
  std::expected<std::optional<Tokens>, std::string> load(const std::string& account) override {
    std::lock_guard hold(lock_);
    auto at = items_.find(account);
    if (at == items_.end()) return std::nullopt;
    return std::optional(at->second);
  }
  std::expected<void, std::string> save(const std::string& account, const Tokens& tokens) override {
    std::lock_guard hold(lock_);
    items_[account] = tokens;
    return {};
  }
  void clear(const std::string& account) override {
    std::lock_guard hold(lock_);
    items_.erase(account);
  }

 private:
  std::mutex lock_;
  std::map<std::string, Tokens> items_;
};

struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

void send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

RawAnswer read_answer(int fd) {
  std::string text;
  char chunk[65536];
  ssize_t got;
  while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) text.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  RawAnswer answer;
  const auto end = text.find("\r\n\r\n");
  answer.head = text.substr(0, end);
  answer.body = end == std::string::npos ? "" : text.substr(end + 4);
  if (text.size() > 12) answer.status = std::stoi(text.substr(9, 3));
  return answer;
}

// One request written as given, on a connection that closes after the answer.
RawAnswer raw_exchange(std::uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  send_all(fd, request);
  return read_answer(fd);
}

std::uint16_t port_of(const ModelProxy& proxy) {
  const std::string rest = proxy.base.substr(std::string("http://127.0.0.1:").size());
  return static_cast<std::uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
}

std::string prefix_of(const ModelProxy& proxy) { return proxy.base.substr(proxy.base.find('/', 7)); }

struct OllamaSetup {
  standin::Runtime runtime;
  standin::OllamaStandin ollama{"ollama-key-123"};
  std::shared_ptr<HttpClient> client = http_client(runtime.executor());
  ModelProxy proxy = *start_model_proxy(ollama_upstream(ollama.base() + "//", "ollama-key-123", client));
  std::uint16_t port = port_of(proxy);
  std::string host = "127.0.0.1:" + std::to_string(port);
  std::string prefix = prefix_of(proxy);
};

TEST(ModelProxy, BaseAddressHasAFreshPrefixEachTime) {
  OllamaSetup one;
  OllamaSetup two;
  for (const auto* setup : {&one, &two}) {
    EXPECT_EQ(setup->prefix.size(), 33u);
    EXPECT_EQ(setup->prefix.find_first_not_of("0123456789abcdef", 1), std::string::npos);
    EXPECT_EQ(setup->proxy.base, "http://" + setup->host + setup->prefix);
  }
  EXPECT_NE(one.prefix, two.prefix);
}

TEST(ModelProxy, StreamsTheUpstreamPiecesAsTheyCome) {
  OllamaSetup setup;
  setup.ollama.hold_after_first_event();
  auto received = setup.runtime.run([&]() -> asio::awaitable<std::vector<std::string>> {
    HttpRequest request{.method = "POST", .url = setup.proxy.base + "/chat/completions"};
    request.headers = {{"Authorization", "Bearer wisp-harbo"}, {"X-Client-Only", "1"}, {"Content-Type", "text/plain"}};
    request.body = R"({"model":"qwen3:8b","stream":true,"messages":[]})";
    auto stream = co_await setup.client->open(request);
    EXPECT_TRUE(stream.has_value());
    if (!stream) co_return std::vector<std::string>{};
    EXPECT_EQ((*stream)->status(), 200u);
    EXPECT_EQ((*stream)->header("Content-Type"), "text/event-stream");
    EXPECT_EQ((*stream)->header("Cache-Control"), "no-store");
    std::vector<std::string> pieces;
    // The first event arrives while the upstream still holds back the rest.
    auto first = co_await (*stream)->next(std::chrono::seconds(30));
    EXPECT_TRUE(first.has_value());
    if (!first) co_return pieces;
    pieces.push_back(*first);
    EXPECT_FALSE(setup.ollama.finished_streaming());
    setup.ollama.release();
    std::string rest;
    while (true) {
      auto piece = co_await (*stream)->next(std::chrono::seconds(30));
      EXPECT_TRUE(piece.has_value());
      if (!piece || piece->empty()) break;
      rest += *piece;
    }
    pieces.push_back(rest);
    co_return pieces;
  }());
  ASSERT_EQ(received.size(), 2u);
  EXPECT_NE(received[0].find(R"("content":"Hel")"), std::string::npos);
  EXPECT_EQ(received[0].find("[DONE]"), std::string::npos);
  EXPECT_NE(received[1].find("data: [DONE]"), std::string::npos);

  // Upstream the real key and a JSON type went out; nothing of the client's own headers did.
  const auto requests = setup.ollama.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].authorization, "Bearer ollama-key-123");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].body, R"({"model":"qwen3:8b","stream":true,"messages":[]})");
  EXPECT_EQ(std::ranges::find(requests[0].header_names, "x-client-only"), requests[0].header_names.end());
}

TEST(ModelProxy, OnlyItsTwoRoutesOnItsOwnHost) {
  OllamaSetup setup;
  const std::string& p = setup.prefix;
  struct Case {
    std::string method, target, host;
    int status;
  } cases[] = {
      {"GET", p + "/models", setup.host, 200},
      {"GET", p + "/models?refresh=1", setup.host, 200},
      {"POST", p + "/chat/completions?x=y", setup.host, 200},
      {"GET", p + "/models", "localhost:" + std::to_string(setup.port), 404},
      {"GET", p + "/models", "127.0.0.1", 404},
      {"GET", p + "/chat/completions", setup.host, 404},
      {"POST", p + "/models", setup.host, 404},
      {"GET", p + "/models/", setup.host, 404},
      {"GET", "/models", setup.host, 404},
      {"GET", "/00000000000000000000000000000000/models", setup.host, 404},
      {"DELETE", p + "/models", setup.host, 404},
  };
  const std::string body = R"({"model":"qwen3:8b"})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " Host " + c.host);
    RawAnswer answer = raw_exchange(setup.port, c.method + " " + c.target + " HTTP/1.1\r\nHost: " + c.host +
                                                "\r\nConnection: close\r\nContent-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(answer.body, R"({"error":{"message":"not found"}})");
      EXPECT_NE(answer.head.find("Content-Type: application/json"), std::string::npos);
    }
  }
  // A request without any Host is not ours either.
  EXPECT_EQ(raw_exchange(setup.port, "GET " + p + "/models HTTP/1.0\r\n\r\n").status, 404);
}

TEST(ModelProxy, BodyLimitAndContinue) {
  OllamaSetup setup;
  const std::size_t limit = 16 * 1024 * 1024;
  const std::string head = "POST " + setup.prefix + "/chat/completions HTTP/1.1\r\nHost: " + setup.host +
                           "\r\nConnection: close\r\nContent-Type: application/json\r\n";
  // Exactly 16 MiB passes and reaches the upstream whole.
  std::string body = R"({"pad":")";
  body += std::string(limit - body.size() - 2, 'a');
  body += "\"}";
  ASSERT_EQ(body.size(), limit);
  RawAnswer whole = raw_exchange(setup.port, head + "Content-Length: " + std::to_string(limit) + "\r\n\r\n" + body);
  EXPECT_EQ(whole.status, 200);
  ASSERT_EQ(setup.ollama.requests().size(), 1u);
  EXPECT_EQ(setup.ollama.requests()[0].body_size, limit);

  // One byte more is refused from its announced length, before anything goes upstream.
  RawAnswer refused = raw_exchange(setup.port, head + "Content-Length: " + std::to_string(limit + 1) + "\r\n\r\n");
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, R"({"error":{"message":"request too large"}})");
  EXPECT_EQ(setup.ollama.requests().size(), 1u);

  // A client that waits for leave to send its body gets the interim answer first.
  int fd = connect_to(setup.port);
  const std::string small = R"({"model":"qwen3:8b"})";
  send_all(fd, head + "Expect: 100-continue\r\nContent-Length: " + std::to_string(small.size()) + "\r\n\r\n");
  std::string interim;
  char c;
  while (!interim.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) interim += c;
  EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue")) << interim;
  send_all(fd, small);
  EXPECT_EQ(read_answer(fd).status, 200);
}

TEST(ModelProxy, UnreachableUpstreamIsABadGateway) {
  standin::Runtime runtime;
  auto client = http_client(runtime.executor());
  // A port nothing listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(probe);
  const std::string dead = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1";
  auto proxy = start_model_proxy(ollama_upstream(dead, "k", client));
  ASSERT_TRUE(proxy.has_value());
  RawAnswer answer = raw_exchange(port_of(*proxy), "GET " + prefix_of(*proxy) + "/models HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                  std::to_string(port_of(*proxy)) + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, R"({"error":{"message":"couldn't connect to Vorn: check the address and your network"}})");
}

// A chunked body put back together.
std::string unchunked(std::string_view text) {
  std::string body;
  while (true) {
    const auto line_end = text.find("\r\n");
    if (line_end == std::string_view::npos) return body;
    const std::size_t size = std::stoul(std::string(text.substr(0, line_end)), nullptr, 16);
    if (size == 0) return body;
    body.append(text.substr(line_end + 2, size));
    text.remove_prefix(line_end + 2 + size + 2);
  }
}

TEST(ModelProxy, ALargeAnswerReachesAClientThatReadsLateWhole) {
  // An upstream that answers one request with 8 MiB of numbered lines at once.
  std::string expected;
  for (int line = 0; expected.size() < (8u << 20); ++line) expected += "line " + std::to_string(line) + "\n";
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::thread upstream([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::string request;
    char piece[4096];
    ssize_t got;
    while (request.find("\r\n\r\n") == std::string::npos && (got = ::recv(fd, piece, sizeof piece, 0)) > 0)
      request.append(piece, static_cast<std::size_t>(got));
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(expected.size()) + "\r\nConnection: close\r\n\r\n" + expected);
    ::close(fd);
  });
  standin::Runtime runtime;
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1";
  auto proxy = start_model_proxy(ollama_upstream(base, "k", http_client(runtime.executor())));
  ASSERT_TRUE(proxy.has_value());
  const std::string host = "127.0.0.1:" + std::to_string(port_of(*proxy));
  const int fd = connect_to(port_of(*proxy));
  send_all(fd, "GET " + prefix_of(*proxy) + "/models HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  // Reading late lets the client's socket fill, so the proxy must wait for room and go on where it stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RawAnswer answer = read_answer(fd);
  upstream.join();
  ::close(listener);
  EXPECT_EQ(answer.status, 200);
  const std::string body = unchunked(answer.body);
  EXPECT_EQ(body.size(), expected.size());
  EXPECT_TRUE(body == expected) << "the relayed bytes differ from the upstream's";
}

TEST(ModelProxy, IdleAndSlowConnectionsAreClosedAtTheLimit) {
  standin::Runtime runtime;
  auto proxy = start_model_proxy(ollama_upstream("http://127.0.0.1:1/v1", "k", http_client(runtime.executor())),
                                 ModelProxyLimits{.idle = std::chrono::milliseconds(200)});
  ASSERT_TRUE(proxy.has_value());
  // One connection that never sends anything, one whose request head stops half-way.
  for (const std::string& sent : std::vector<std::string>{"", "GET " + prefix_of(*proxy) + "/models HTTP/1.1\r\nHost: 127.0."}) {
    const int fd = connect_to(port_of(*proxy));
    send_all(fd, sent);
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << sent;  // the proxy closed it
    ::close(fd);
  }
}

TEST(ModelProxy, OutOfDescriptorsItWaitsInsteadOfSpinning) {
  standin::Runtime runtime;
  auto proxy = start_model_proxy(ollama_upstream("http://127.0.0.1:1/v1", "k", http_client(runtime.executor())));
  ASSERT_TRUE(proxy.has_value());
  testing::DescriptorPressure pressure(port_of(*proxy), 100);
  EXPECT_LT(testing::DescriptorPressure::cpu_while_idle(std::chrono::milliseconds(500)),
            std::chrono::milliseconds(150));
}

TEST(ModelProxy, ReleasingTheLastHandleStopsIt) {
  OllamaSetup setup;
  const std::uint16_t port = setup.port;
  ModelProxy copy = setup.proxy;
  setup.proxy.handle.reset();
  EXPECT_EQ(raw_exchange(port, "GET " + setup.prefix + "/models HTTP/1.1\r\nHost: " + setup.host +
                               "\r\nConnection: close\r\n\r\n")
                .status,
            200);
  copy.handle.reset();
  // The listener closes on the runtime: wait until connecting is refused.
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    if (!refused) ::usleep(10000);
  }
  EXPECT_TRUE(refused);
}

// The service's side: the model-token route and its model routes, with a signed-in person.
struct ServiceSetup {
  standin::Runtime runtime;
  standin::Server server;
  standin::AccountService account{server};
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<HttpClient> client = http_client(runtime.executor());
  std::mutex lock;
  int tokens_issued = 0;
  std::set<std::string> refused_tokens;  // model tokens the chat route answers 401
  std::vector<std::string> token_bearers;
  Json token_body = nullptr;

  ServiceSetup() {
    auto pair = account.issue("person@example.com");
    store->save(server.url(), {pair.access_token, pair.refresh_token, "dev-standin", unix_now() + 3600});
    server.route("POST", "/api/portal/code/model-token", [this](const standin::Request& request) {
      std::lock_guard hold(lock);
      token_bearers.push_back(request.header("Authorization").value_or(""));
      token_body = request.json();
      ++tokens_issued;
      return standin::Reply::json(
          200, {{"token", "vmt1_token" + std::to_string(tokens_issued)}, {"expires_in", 600}});
    });
    server.route("POST", "/desktop-llm/v1/chat/completions", [this](const standin::Request& request) {
      std::lock_guard hold(lock);
      const std::string auth = request.header("Authorization").value_or("");
      if (refused_tokens.contains(auth.substr(7))) return standin::Reply::detail(401, "token expired");
      return standin::Reply::json(200, {{"seen", auth}, {"body", request.body}});
    });
  }
  ModelUpstream upstream(std::optional<std::string> assistant = "asst-1") {
    return service_model_upstream(server.url(), client, session_tokens(store, server.url()), std::move(assistant));
  }
};

RawAnswer chat(const ModelProxy& proxy) {
  const std::string body = R"({"model":"default"})";
  return raw_exchange(port_of(proxy), "POST " + prefix_of(proxy) + "/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" +
                                      std::to_string(port_of(proxy)) + "\r\nConnection: close\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(ModelProxy, ServiceTokenIsReusedAndReplacedOnceAfterA401) {
  ServiceSetup setup;
  auto proxy = start_model_proxy(setup.upstream());
  ASSERT_TRUE(proxy.has_value());

  RawAnswer first = chat(*proxy);
  RawAnswer second = chat(*proxy);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
  EXPECT_NE(second.body.find("Bearer vmt1_token1"), std::string::npos);
  EXPECT_EQ(setup.tokens_issued, 1);
  EXPECT_EQ(setup.token_body, Json::parse(R"({"assistant":"asst-1"})"));

  // The service refuses the cached token: exactly one fresh token, and the request is sent again.
  setup.refused_tokens.insert("vmt1_token1");
  RawAnswer renewed = chat(*proxy);
  EXPECT_EQ(renewed.status, 200);
  EXPECT_NE(renewed.body.find("Bearer vmt1_token2"), std::string::npos);
  EXPECT_EQ(setup.tokens_issued, 2);

  // A second refusal in a row reaches the client as it is.
  setup.refused_tokens.insert("vmt1_token2");
  setup.refused_tokens.insert("vmt1_token3");
  RawAnswer refused = chat(*proxy);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(setup.tokens_issued, 3);
  EXPECT_EQ(setup.server.count("POST", "/desktop-llm/v1/chat/completions"), 6u);
}

TEST(ModelProxy, ModelTokenAnswers) {
  struct Case {
    const char* name;
    standin::Reply reply;
    std::optional<std::uint64_t> lifetime;  // else the sentence
    std::string sentence;
  } cases[] = {
      {"short lifetime is raised", standin::Reply::json(200, {{"token", "vmt1_a"}, {"expires_in", 10}}), 60, ""},
      {"long lifetime is cut", standin::Reply::json(200, {{"token", "vmt1_a"}, {"expires_in", 7200}}), 3600, ""},
      {"no lifetime", standin::Reply::json(200, {{"token", "vmt1_a"}}), 300, ""},
      {"negative lifetime", standin::Reply::json(200, {{"token", "vmt1_a"}, {"expires_in", -5}}), 300, ""},
      {"fractional lifetime", standin::Reply::json(200, {{"token", "vmt1_a"}, {"expires_in", 90.5}}), 300, ""},
      {"foreign token", standin::Reply::json(200, {{"token", "abc_defgh"}}), {}, "Vorn's answer wasn't understood"},
      {"token with a space", standin::Reply::json(200, {{"token", "vmt1_a b"}}), {}, "Vorn's answer wasn't understood"},
      {"not JSON", {.status = 200, .body = "ok"}, {}, "Vorn's answer wasn't understood"},
      {"no model here", standin::Reply::detail(404, "nope"), {},
       "This Vorn doesn't offer its model to Vorn Desktop yet: choose your own OpenCode setup."},
      {"method not allowed", {.status = 405}, {},
       "This Vorn doesn't offer its model to Vorn Desktop yet: choose your own OpenCode setup."},
      {"service detail", standin::Reply::detail(429, "Too many model tokens today"), {}, "Too many model tokens today"},
      {"no detail", {.status = 503, .body = "down"}, {}, "Vorn's model isn't available just now (503)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceSetup setup;
    setup.server.script("POST", "/api/portal/code/model-token", c.reply);
    ModelUpstream upstream = setup.upstream(std::nullopt);
    auto token = setup.runtime.run(vorn_model_token(*upstream.service, false));
    if (c.lifetime) {
      ASSERT_TRUE(token.has_value()) << token.error();
      EXPECT_EQ(*token, "vmt1_a");
      const std::uint64_t left = upstream.service->tokens->expires_at - unix_now();
      EXPECT_LE(left, *c.lifetime);
      EXPECT_GE(left + 2, *c.lifetime);
      EXPECT_EQ(setup.server.requests().back().json(), Json::parse(R"({"assistant":null})"));
    } else {
      ASSERT_FALSE(token.has_value());
      EXPECT_EQ(token.error(), c.sentence);
    }
  }
}

TEST(ModelProxy, ModelTokenSignInRoads) {
  {
    ServiceSetup setup;
    setup.store->clear(setup.server.url());
    ModelUpstream upstream = setup.upstream();
    auto token = setup.runtime.run(vorn_model_token(*upstream.service, false));
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), "Sign in to Vorn to use Vorn's model");
  }
  {
    // A refused session is refreshed once and the token asked for again with the new one.
    ServiceSetup setup;
    setup.server.script("POST", "/api/portal/code/model-token", standin::Reply::detail(401, "expired"));
    ModelUpstream upstream = setup.upstream();
    auto token = setup.runtime.run(vorn_model_token(*upstream.service, false));
    ASSERT_TRUE(token.has_value()) << token.error();
    ASSERT_EQ(setup.token_bearers.size(), 1u);  // the scripted answer is not recorded by the route
    EXPECT_EQ(setup.server.count("POST", "/api/portal/code/model-token"), 2u);
    EXPECT_NE(setup.token_bearers[0], "Bearer " + setup.store->load(setup.server.url()).value()->access_token + "x");
    // A cached token is used while it has more than a minute left; the force flag fetches anew.
    EXPECT_EQ(setup.runtime.run(vorn_model_token(*upstream.service, false)), *token);
    EXPECT_EQ(setup.tokens_issued, 1);
    EXPECT_NE(setup.runtime.run(vorn_model_token(*upstream.service, true)), *token);
    EXPECT_EQ(setup.tokens_issued, 2);
  }
  {
    ServiceSetup setup;
    setup.server.script("POST", "/api/portal/code/model-token", standin::Reply::detail(401, "expired"));
    setup.server.script("POST", "/api/portal/code/model-token", standin::Reply::detail(401, "still expired"));
    ModelUpstream upstream = setup.upstream();
    auto token = setup.runtime.run(vorn_model_token(*upstream.service, false));
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), "Sign in to Vorn again to use Vorn's model");
  }
}

TEST(ModelProxy, UpstreamContentTypeOnlyWhenPrintable) {
  ServiceSetup setup;
  setup.server.route("GET", "/desktop-llm/v1/models", [](const standin::Request&) {
    return standin::Reply{.status = 200, .body = "{}", .headers = {{"Content-Type", "application/json; x=\xc3\xa9"}}};
  });
  auto proxy = start_model_proxy(setup.upstream());
  ASSERT_TRUE(proxy.has_value());
  RawAnswer answer = raw_exchange(port_of(*proxy), "GET " + prefix_of(*proxy) + "/models HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                  std::to_string(port_of(*proxy)) + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.head.find("Content-Type: application/json\r\n"), std::string::npos) << answer.head;
  EXPECT_NE(answer.head.find("Cache-Control: no-store"), std::string::npos);
}

}  // namespace
}  // namespace vorn
