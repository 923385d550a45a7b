#pragma once
// The hosted-model proxy: a small OpenAI-compatible server on 127.0.0.1 that OpenCode talks to
// for the service's model or an Ollama model. It checks each request, adds the real credential
// and streams the upstream's answer back. OpenCode only ever sees a placeholder key.
#include "core/async_mutex.hpp"
#include "ground/session_tokens.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

class HttpClient;
class ModelProxyServer;

// A model token and when it stops being good (Unix seconds), shared by one proxy's requests.
struct ModelTokenCache {
  AsyncMutex lock;
  std::optional<std::string> token;
  std::uint64_t expires_at = 0;
};

// Where a proxy sends its requests.
struct ServiceModelUpstream {
  std::string server;  // the service's base address when the proxy started
  std::shared_ptr<HttpClient> client;
  SessionTokens sign_in;  // asked through `client`
  std::optional<std::string> assistant;
  std::shared_ptr<ModelTokenCache> tokens = std::make_shared<ModelTokenCache>();
};
struct OllamaUpstream {
  std::string base;  // without trailing slashes
  std::string key;
  std::shared_ptr<HttpClient> client;
};
struct ModelUpstream {
  std::optional<ServiceModelUpstream> service;  // exactly one of the two is set
  std::optional<OllamaUpstream> ollama;
};

ModelUpstream service_model_upstream(std::string server, std::shared_ptr<HttpClient> client,
                                     SessionTokens sign_in, std::optional<std::string> assistant);
ModelUpstream ollama_upstream(const std::string& base, std::string key, std::shared_ptr<HttpClient> client);

// A running proxy: "http://127.0.0.1:<port>/<32 hex digits>". The last copy's release stops it.
struct ModelProxy {
  std::string base;
  std::shared_ptr<ModelProxyServer> handle;
};
// The proxy of an OpenCode turn on an Ollama model.
struct OllamaRoute {
  ModelProxy proxy;
  std::string model;
};

// The fixed first five characters of every model token the service issues.
inline constexpr std::string_view model_token_prefix = "vmt1_";

// A model token for the service's model: the cached one while it has more than 60 s left
// (unless forced), else a fresh one from the service. Failures are sentences for the person.
boost::asio::awaitable<std::expected<std::string, std::string>> vorn_model_token(ServiceModelUpstream& upstream,
                                                                                bool force);

// What one proxy allows its clients: connections open at once, and how long a connection may
// sit idle or take to send a request's head before it is closed.
struct ModelProxyLimits {
  std::size_t max_connections = 64;
  std::chrono::milliseconds idle = std::chrono::seconds(30);
};

// Starts a proxy on a thread of its own; its upstream's client is rebound to that thread.
std::expected<ModelProxy, std::string> start_model_proxy(ModelUpstream upstream, ModelProxyLimits limits = {});

}  // namespace vorn
