#include "workspace/vorn_model.hpp"

#include "core/api_error.hpp"
#include "core/encoding.hpp"
#include "core/json.hpp"
#include "core/unix_time.hpp"
#include "net/accept_loop.hpp"
#include "net/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <thread>

namespace vorn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr std::size_t max_request_body = 16 * 1024 * 1024;
constexpr auto token_request_limit = std::chrono::seconds(30);
constexpr auto forward_limit = std::chrono::seconds(900);
constexpr std::uint64_t token_margin = 60;

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string bearer(const std::string& credential) { return "Bearer " + credential; }

bool is_token_text(const std::string& token) {
  return token.size() >= 5 && token.size() <= 511 && token.starts_with(model_token_prefix) &&
         std::ranges::all_of(token, [](char c) { return c >= 0x21 && c <= 0x7e; });
}

// The lifetime the service gave a model token: a whole number of seconds kept within 60 to
// 3600; anything else counts as 300.
std::uint64_t token_lifetime(const Json& answer) {
  auto member = answer.find("expires_in");
  if (member == answer.end()) return 300;
  auto seconds = json_unsigned(*member);
  if (!seconds) return 300;
  return std::clamp<std::uint64_t>(*seconds, 60, 3600);
}

asio::awaitable<HttpResult<HttpResponse>> request_model_token(HttpClient& client, const std::string& server,
                                                              const std::string& access,
                                                              const std::optional<std::string>& assistant) {
  HttpRequest request;
  request.method = "POST";
  request.url = without_trailing_slashes(server) + "/api/portal/code/model-token";
  request.headers = {{"Authorization", bearer(access)}, {"Content-Type", "application/json"}};
  request.body = dump_compact(Json{{"assistant", assistant ? Json(*assistant) : Json(nullptr)}});
  request.time_limit = token_request_limit;
  co_return co_await client.send(std::move(request));
}

}  // namespace

ModelUpstream service_model_upstream(std::string server, std::shared_ptr<HttpClient> client,
                                     SessionTokens sign_in, std::optional<std::string> assistant) {
  return {.service = ServiceModelUpstream{std::move(server), std::move(client), std::move(sign_in),
                                          std::move(assistant)}};
}

ModelUpstream ollama_upstream(const std::string& base, std::string key, std::shared_ptr<HttpClient> client) {
  return {.ollama = OllamaUpstream{without_trailing_slashes(base), std::move(key), std::move(client)}};
}

asio::awaitable<std::expected<std::string, std::string>> vorn_model_token(ServiceModelUpstream& upstream, bool force) {
  ModelTokenCache& cache = *upstream.tokens;
  auto [lock_error, hold] = co_await cache.lock.async_lock(asio::as_tuple(asio::use_awaitable));
  if (lock_error) co_return std::unexpected(std::string("Vorn's model isn't available just now"));
  if (!force && cache.token && cache.expires_at > unix_now() + token_margin) co_return *cache.token;

  TokenResult access = co_await upstream.sign_in.current(*upstream.client);
  if (!access) co_return std::unexpected(access.error());
  if (!*access) co_return std::unexpected(std::string("Sign in to Vorn to use Vorn's model"));

  auto response = co_await request_model_token(*upstream.client, upstream.server, **access, upstream.assistant);
  if (!response) co_return std::unexpected(network_error_text(response.error()));
  if (response->status == 401) {
    TokenResult renewed = co_await upstream.sign_in.refresh(*upstream.client, **access);
    if (!renewed) co_return std::unexpected(renewed.error());
    if (!*renewed) co_return std::unexpected(std::string("Sign in to Vorn again to use Vorn's model"));
    response = co_await request_model_token(*upstream.client, upstream.server, **renewed, upstream.assistant);
    if (!response) co_return std::unexpected(network_error_text(response.error()));
  }

  auto parsed = parse_json_strict(response->body);
  const Json answer = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
  const auto text_member = [&](const char* name) -> std::optional<std::string> {
    auto member = answer.find(name);
    if (member == answer.end()) return std::nullopt;
    return json_text(*member);
  };
  switch (response->status) {
    case 404:
    case 405:
      co_return std::unexpected(
          std::string("This Vorn doesn't offer its model to Vorn Desktop yet: choose your own OpenCode setup."));
    case 200: {
      auto token = text_member("token");
      if (!token || !is_token_text(*token)) co_return std::unexpected(std::string(answer_not_understood));
      cache.token = *token;
      cache.expires_at = unix_now() + token_lifetime(answer);
      co_return *token;
    }
    case 401:
      co_return std::unexpected(std::string("Sign in to Vorn again to use Vorn's model"));
    default:
      if (auto detail = text_member("detail")) co_return std::unexpected(*detail);
      co_return std::unexpected("Vorn's model isn't available just now (" + std::to_string(response->status) + ")");
  }
}

namespace {

enum class ModelRoute { chat, models };

// The upstream's answer, its body still to be read.
using UpstreamAnswer = std::expected<std::unique_ptr<HttpStream>, std::string>;

asio::awaitable<HttpResult<std::unique_ptr<HttpStream>>> send_upstream(HttpClient& client, const std::string& url,
                                                                        ModelRoute route, const std::string& body,
                                                                        const std::string& credential) {
  HttpRequest request;
  request.url = url;
  request.headers = {{"Authorization", bearer(credential)}};
  if (route == ModelRoute::chat) {
    request.method = "POST";
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body;
  }
  request.time_limit = forward_limit;
  co_return co_await client.open(std::move(request));
}

asio::awaitable<UpstreamAnswer> forward_model_request(ModelUpstream& upstream, ModelRoute route,
                                                      const std::string& body) {
  const char* path = route == ModelRoute::chat ? "/chat/completions" : "/models";
  if (upstream.ollama) {
    OllamaUpstream& ollama = *upstream.ollama;
    auto answer = co_await send_upstream(*ollama.client, ollama.base + path, route, body, ollama.key);
    if (!answer) co_return std::unexpected(network_error_text(answer.error()));
    co_return std::move(*answer);
  }
  ServiceModelUpstream& service = *upstream.service;
  const std::string url = without_trailing_slashes(service.server) + "/desktop-llm/v1" + path;
  for (bool first = true;; first = false) {
    auto token = co_await vorn_model_token(service, !first);
    if (!token) co_return std::unexpected(token.error());
    auto answer = co_await send_upstream(*service.client, url, route, body, *token);
    if (!answer) co_return std::unexpected(network_error_text(answer.error()));
    // A refused model token is replaced once; a second refusal goes to the client as it is.
    if ((*answer)->status() != 401 || !first) co_return std::move(*answer);
  }
}

std::string content_type_of(const HttpStream& answer) {
  auto type = answer.header("Content-Type");
  const bool clean = type && std::ranges::all_of(*type, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
  return clean ? *type : "application/json";
}

// What one proxy needs while it runs; shared by the accept loop and every request. Everything of
// one proxy (its clients' connections and its own to the upstream) runs on one thread: a streamed
// answer is hundreds of small pieces, and handing each between threads costs more than relaying it.
struct ProxyState {
  explicit ProxyState(asio::any_io_executor executor, ModelUpstream upstream, ModelProxyLimits limits)
      : executor(executor), acceptor(executor), pause(executor), upstream(std::move(upstream)), limits(limits) {}
  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  asio::steady_timer pause;  // the accept loop's wait when descriptors run out
  ModelUpstream upstream;
  ModelProxyLimits limits;
  std::string host;    // "127.0.0.1:PORT", the only Host accepted
  std::string prefix;  // "/" and 32 hex digits
};

template <class Body>
void finish_head(http::response<Body>& response, unsigned version, bool keep_alive) {
  response.version(version);
  response.keep_alive(keep_alive);
}

asio::awaitable<bool> write_error(beast::tcp_stream& socket, unsigned version, http::status status, std::string_view message,
                                  bool keep_alive) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "application/json");
  response.body() = dump_compact(Json{{"error", {{"message", message}}}});
  response.prepare_payload();
  finish_head(response, version, keep_alive);
  auto [error, written] = co_await http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
  co_return !error && keep_alive;
}

// Writes what the socket takes at once and waits only for room for the rest: a streamed piece
// nearly always fits, and then costs one send and no trip through the event loop.
template <class Buffers>
asio::awaitable<bool> write_soon(tcp::socket& socket, Buffers buffers) {
  boost::system::error_code error;
  if (!socket.non_blocking()) socket.non_blocking(true, error);
  beast::buffers_suffix<Buffers> rest(buffers);
  while (!error && beast::buffer_bytes(rest) > 0) rest.consume(socket.write_some(rest, error));
  if (!error) co_return true;
  if (error != asio::error::would_block) co_return false;
  auto [wait_error, written] = co_await asio::async_write(socket, rest, asio::as_tuple(asio::use_awaitable));
  co_return !wait_error;
}

// Streams the upstream's answer to the client piece by piece, as each arrives.
asio::awaitable<bool> relay_answer(beast::tcp_stream& socket, unsigned version, bool keep_alive, HttpStream& answer) {
  http::response<http::empty_body> head{static_cast<http::status>(answer.status()), version};
  head.set(http::field::content_type, content_type_of(answer));
  head.set(http::field::cache_control, "no-store");
  head.chunked(true);
  finish_head(head, version, keep_alive);
  http::response_serializer<http::empty_body> serializer{head};
  auto [head_error, head_written] =
      co_await http::async_write_header(socket, serializer, asio::as_tuple(asio::use_awaitable));
  if (head_error) co_return false;
  // The pieces are written from the upstream connection's strand: this connection's own
  // coroutine waits on the relay, so nothing else touches the socket meanwhile. A false write
  // means the client went away: the upstream's answer is dropped.
  HttpStream::PieceSink sink = [&socket](std::string_view piece) {
    return write_soon(socket.socket(), http::make_chunk(asio::buffer(piece)));
  };
  auto relayed = co_await answer.relay(sink);
  // An upstream that breaks off leaves the client an unfinished answer, not a complete one.
  if (!relayed || !*relayed) co_return false;
  const bool ended = co_await write_soon(socket.socket(), http::make_chunk_last());
  co_return ended && keep_alive;
}

std::optional<ModelRoute> route_of(const ProxyState& state, const http::request_parser<http::string_body>& parser) {
  const auto& head = parser.get();
  auto host = head.find(http::field::host);
  if (host == head.end() || host->value() != state.host) return std::nullopt;
  std::string_view target = head.target();
  const std::string_view path = target.substr(0, target.find('?'));
  if (head.method() == http::verb::post && path == state.prefix + "/chat/completions") return ModelRoute::chat;
  if (head.method() == http::verb::get && path == state.prefix + "/models") return ModelRoute::models;
  return std::nullopt;
}

// One client connection; requests are answered one after the other while it stays open.
asio::awaitable<void> serve_connection(std::shared_ptr<ProxyState> state, tcp::socket client) {
  beast::tcp_stream socket(std::move(client));
  beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    // The size is judged after the route, so a wrong address is "not found" whatever its size.
    parser.body_limit(boost::none);
    // A connection that sits idle, or sends its request's head slowly, is closed at the limit.
    socket.expires_after(state->limits.idle);
    auto [head_error, head_read] =
        co_await http::async_read_header(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (head_error) co_return;
    const unsigned version = parser.get().version();
    const bool keep_alive = parser.get().keep_alive();

    auto route = route_of(*state, parser);
    // An unread body cannot be skipped safely: the connection ends after the refusal.
    if (!route) {
      co_await write_error(socket, version, http::status::not_found, "not found", false);
      co_return;
    }
    const auto announced = parser.content_length();
    if (announced && *announced > max_request_body) {
      co_await write_error(socket, version, http::status::payload_too_large, "request too large", false);
      co_return;
    }
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, version};
      auto [error, written] = co_await http::async_write(socket, go_on, asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
    }
    // A body without an announced length is held to the same limit as it arrives.
    parser.body_limit(max_request_body);
    socket.expires_after(state->limits.idle);
    auto [body_error, body_read] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (body_error) {
      co_await write_error(socket, version, http::status::payload_too_large, "request too large", false);
      co_return;
    }

    // The upstream's answer has time limits of its own and may take long.
    socket.expires_never();
    UpstreamAnswer answer = co_await forward_model_request(state->upstream, *route, parser.get().body());
    const bool again = answer ? co_await relay_answer(socket, version, keep_alive, **answer)
                              : co_await write_error(socket, version, http::status::bad_gateway, answer.error(),
                                                     keep_alive);
    if (!again) co_return;
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<ProxyState> state) {
  // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
  ServeConnection serve = [state](tcp::socket socket) { return serve_connection(state, std::move(socket)); };
  const AcceptLimits limits{.max_connections = state->limits.max_connections};
  co_await accept_connections(state->acceptor, state->pause, state->executor, limits, std::move(serve));
}

// The loopback address with a port the system picks.
tcp::endpoint bind_local_http() { return {asio::ip::make_address_v4("127.0.0.1"), 0}; }

}  // namespace

// The proxy's own event loop and thread. The handle's last release stops it: the session that
// used it is over, so a request still under way has nobody left to answer.
class ModelProxyServer {
 public:
  ModelProxyServer(std::unique_ptr<asio::io_context> io, std::shared_ptr<ProxyState> state)
      : io_(std::move(io)), state_(std::move(state)), thread_([io = io_.get()] { io->run(); }) {}
  ~ModelProxyServer() {
    io_->stop();
    thread_.join();
    // The last connections and the listener go with the loop that owns them.
    state_.reset();
    io_.reset();
  }
  ModelProxyServer(const ModelProxyServer&) = delete;
  ModelProxyServer& operator=(const ModelProxyServer&) = delete;

 private:
  std::unique_ptr<asio::io_context> io_;
  std::shared_ptr<ProxyState> state_;
  std::thread thread_;
};

std::expected<ModelProxy, std::string> start_model_proxy(ModelUpstream upstream, ModelProxyLimits limits) {
  auto io = std::make_unique<asio::io_context>(1);
  const asio::any_io_executor executor = io->get_executor();
  if (upstream.service) upstream.service->client = upstream.service->client->on_executor(executor);
  if (upstream.ollama) upstream.ollama->client = upstream.ollama->client->on_executor(executor);
  auto state = std::make_shared<ProxyState>(executor, std::move(upstream), limits);
  boost::system::error_code error;
  const tcp::endpoint local = bind_local_http();
  state->acceptor.open(local.protocol(), error);
  if (!error) state->acceptor.bind(local, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(error.message());
  const tcp::endpoint bound = state->acceptor.local_endpoint(error);
  if (error || !bound.address().is_v4()) return std::unexpected(std::string("no address"));

  auto random = random_bytes(16);
  if (!random) return std::unexpected(std::string("couldn't draw random bytes"));
  state->host = "127.0.0.1:" + std::to_string(bound.port());
  state->prefix = "/" + hex_lower(*random);
  std::string base = "http://" + state->host + state->prefix;
  asio::co_spawn(executor, accept_loop(state), asio::detached);
  return ModelProxy{std::move(base), std::make_shared<ModelProxyServer>(std::move(io), std::move(state))};
}

}  // namespace vorn
