#pragma once
// The HTTP client every service exchange goes through. One client keeps one pool of open
// connections and may be used from any number of tasks at once. Redirects are never followed: a
// 3xx answer reaches the caller as it is.
#include "config/app_identity.hpp"
#include "net/proxy.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http or https address
  std::vector<HttpHeader> headers;  // replace the client's defaults of the same name
  std::optional<std::string> body;  // sent with its length; nothing sends no body
  // This request's own overall limit, in place of the client's deadline.
  std::optional<std::chrono::milliseconds> time_limit;
};

// A server-sent event stream opened with a bearer token; `head_limit` bounds the wait for the
// answer's head (the body then has no total limit).
inline HttpRequest event_stream_request(std::string url, const std::string& token, std::chrono::milliseconds head_limit) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers.push_back({"Authorization", "Bearer " + token});
  request.headers.push_back({"Accept", "text/event-stream"});
  request.time_limit = head_limit;
  return request;
}

struct HttpResponse {
  unsigned status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  // The first header of that name (names compared without case).
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailure {
  timed_out,      // the deadline passed
  no_connection,  // name lookup, TCP connection, proxy tunnel or TLS handshake failed
  dropped,        // the connection broke during the exchange or the answer was unreadable
};

struct HttpError {
  HttpFailure kind;
  std::string cause;  // the underlying error, for diagnosis only; never shown to the person
};

// The sentence the person sees for a request that could not be completed.
std::string network_error_text(const HttpError& error);

template <class T>
using HttpResult = std::expected<T, HttpError>;

struct HttpClientOptions {
  // Counted from the start of the connection until the whole answer has been read.
  std::optional<std::chrono::milliseconds> deadline = std::chrono::seconds(45);
  ProxySettings proxy = proxy_from_environment();
  std::string user_agent{config::user_agent};
  // PEM authorities trusted beside the carried public roots. For tests only.
  std::vector<std::string> test_authorities;
};

class HttpClient;

// An answer whose body is read piece by piece (event streams). Dropping it before the end closes
// its connection.
class HttpStream {
 public:
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  unsigned status() const;
  const std::vector<HttpHeader>& headers() const;
  std::optional<std::string> header(std::string_view name) const;
  // The body's length as the head announced it; nothing for a body sent in chunks or until the end.
  std::optional<std::uint64_t> announced_length() const;
  // The next piece of the body; an empty text once the body is complete. With an idle limit, a
  // wait longer than that for the next piece fails as timed_out.
  boost::asio::awaitable<HttpResult<std::string>> next(
      std::optional<std::chrono::milliseconds> idle_limit = std::nullopt);
  // Hands the rest of the body to `sink` piece by piece as it arrives, the whole loop on the
  // connection's own strand: one switch of thread per answer instead of one per piece. True once
  // the body is complete; false when the sink refused a piece (the connection is then dropped).
  using PieceSink = std::function<boost::asio::awaitable<bool>(std::string_view)>;
  boost::asio::awaitable<HttpResult<bool>> relay(PieceSink sink);

  struct Impl;
  explicit HttpStream(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(boost::asio::any_io_executor executor,
                                                                       HttpClientOptions options = {});
  ~HttpClient();
  // The same settings (deadline, proxy, trusted roots) with connections of its own on another
  // executor, for a server that keeps all its work on one thread.
  std::shared_ptr<HttpClient> on_executor(boost::asio::any_io_executor executor) const;

  // The whole exchange, body included, within the deadline.
  boost::asio::awaitable<HttpResult<HttpResponse>> send(HttpRequest request);
  // The deadline covers the connection and the answer's head; the body is read through the stream.
  boost::asio::awaitable<HttpResult<std::unique_ptr<HttpStream>>> open(HttpRequest request);

  // Connections opened so far (a reused connection counts once).
  std::uint64_t connections_opened() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The shared client of the application: the 45-second deadline. A failure to build it stops the
// program ("http client").
std::shared_ptr<HttpClient> http_client(boost::asio::any_io_executor executor);
// The recipe of the event-stream tasks: like the shared client but with no total deadline.
std::expected<std::shared_ptr<HttpClient>, std::string> stream_client(boost::asio::any_io_executor executor);

}  // namespace vorn
