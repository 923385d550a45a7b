#pragma once
// The hosted service's stand-in: a small HTTP/1.1 server on 127.0.0.1 (ephemeral port) running on
// a thread of its own. Each service area registers its routes on it; tests script single answers
// (status, body, delay, a stall, a cut connection) and read what arrived.
#include "core/json.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::standin {

// Where the service's portal API answers.
inline constexpr std::string_view portal_prefix = "/api/portal";

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
  Json json() const;  // the body as JSON; null when it is not JSON
  std::optional<std::string> query_value(std::string_view name) const;
};

class Feed;

// A long body made as it is written, so that a test serves hundreds of megabytes without holding
// them: `size` bytes of `fill`, announced by Content-Length or, with `announced` false, sent in
// chunks. `sent` counts the body bytes the connection took; the connection closes after it.
struct MadeBody {
  std::uint64_t size = 0;
  char fill = 'x';
  bool announced = true;
  std::atomic<std::uint64_t> sent{0};
};

inline std::shared_ptr<MadeBody> made_body(std::uint64_t size, bool announced = true) {
  auto made = std::make_shared<MadeBody>();
  made->size = size;
  made->announced = announced;
  return made;
}

struct Reply {
  enum class Fault { none, stall, cut, hang_up, cut_head, garbled };
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  Fault fault = Fault::none;  // stall: never answer; cut: half the body, then close;
                              // hang_up: read the request, close without answering;
                              // cut_head: half the answer's head, then close;
                              // garbled: a line that is not HTTP, then close
  std::shared_ptr<Feed> feed;  // a body written piece by piece as the test sends it (event_feed.hpp)
  std::shared_ptr<MadeBody> made;  // in place of `body`

  static Reply json(unsigned status, const Json& body);
  static Reply detail(unsigned status, std::string_view detail);  // {"detail": ...}
  static Reply of(unsigned status, std::shared_ptr<MadeBody> made);
};

using Route = std::function<Reply(const Request&)>;
// A route that takes the connection over (a WebSocket upgrade): it gets the socket with the request
// head already read, and owns it from then on. It runs on the server's one thread.
using Takeover = std::function<void(boost::asio::ip::tcp::socket socket, const Request& request)>;

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // http://127.0.0.1:PORT

  void route(std::string method, std::string path, Route handler);
  // Requests for which `matches` holds are handed to `handler` instead of being answered.
  void takeover(std::function<bool(const Request&)> matches, Takeover handler);
  // The next request to that route gets this reply instead of the route's own.
  void script(std::string method, std::string path, Reply reply);

  std::size_t count(std::string_view method, std::string_view path) const;
  std::size_t connections() const;
  std::vector<Request> requests() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::standin
