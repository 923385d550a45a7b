/*
 * Serves a model list and chat completions with fixed content over loopback HTTP and records every
 * request it reads. One thread accepts and starts a further thread for each connection, which
 * reads requests in turn and answers them until the connection ends. A streamed answer can be held
 * after its first event, so a test can look at a half-finished stream and then let it go on. One
 * mutex guards the flags, the recorded requests and the set of open sockets.
 */
#include "ollama_standin/ollama_standin.hpp"

#include "core/json.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace vorn::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

struct OllamaStandin::Impl {
  std::string key;
  asio::io_context io;
  // Listens as soon as it is built, so a client can connect before the accepting thread has
  // started.
  tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::thread accepting;
  mutable std::mutex lock;
  std::condition_variable changed;
  // A stream waits while hold is set and released is not; finished is set once a stream has
  // written its last chunk.
  bool hold = false;
  bool released = false;
  bool finished = false;
  std::vector<OllamaRequest> requests;
  std::vector<std::thread> connections;
  std::set<int> open_sockets;  // ended from the destructor, as clients may keep them pooled

  void serve(tcp::socket socket);
  // Answers one request; false when the connection must end after it.
  bool answer(tcp::socket& socket, const http::request<http::string_body>& request);
  void stream_chat(tcp::socket& socket, unsigned version);
};

namespace {

// prepare_payload sets the length header from the body, so the body must be filled in before. A
// failed write is ignored here: a client that has gone shows at the next read.
template <class Body>
void send(tcp::socket& socket, http::response<Body>& response) {
  response.prepare_payload();
  boost::system::error_code ignored;
  http::write(socket, response, ignored);
}

void send_json(tcp::socket& socket, unsigned version, http::status status, const Json& body) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "application/json");
  response.body() = body.dump();
  send(socket, response);
}

// finish_reason is null until the last chunk, where it is "stop". The two pieces sent, "Hel" and
// "lo", add up to the "Hello" of the unstreamed answer.
Json chunk(const std::string& content, bool last) {
  Json choice = {{"index", 0}, {"delta", {{"role", "assistant"}, {"content", content}}}};
  choice["finish_reason"] = last ? Json("stop") : Json(nullptr);
  return {{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"model", "qwen3:8b"},
          {"choices", Json::array({choice})}};
}

}  // namespace

void OllamaStandin::Impl::stream_chat(tcp::socket& socket, unsigned version) {
  http::response<http::empty_body> head{http::status::ok, version};
  head.set(http::field::content_type, "text/event-stream");
  head.chunked(true);
  // The head announces that the connection closes after this answer, which is why answer() returns
  // false for a stream.
  head.keep_alive(false);
  http::response_serializer<http::empty_body> serializer{head};
  boost::system::error_code error;
  // Writes the header alone. The chunks are written by hand after it, so that the stream can pause
  // between two of them.
  http::write_header(socket, serializer, error);
  auto event = [&](const std::string& data) {
    std::string text = "data: " + data + "\n\n";
    asio::write(socket, http::make_chunk(asio::buffer(text)), error);
  };
  event(chunk("Hel", false).dump());
  {
    // The wait gives up the lock, so requests on other connections are still recorded and
    // release() can get in.
    std::unique_lock hold_lock(lock);
    changed.wait(hold_lock, [&] { return !hold || released; });
  }
  event(chunk("lo", true).dump());
  event("[DONE]");
  // The empty last chunk tells the client that the body is complete.
  asio::write(socket, http::make_chunk_last(), error);
  std::lock_guard done(lock);
  finished = true;
}

// Like the real server, a connection stays open for further requests until the client ends it, so the
// proxy's pooled connections are exercised as they are against a real upstream.
void OllamaStandin::Impl::serve(tcp::socket socket) {
  // Lives as long as the connection, because a read may take in the start of the next request. The
  // parser is new each time, as one parser reads one message.
  beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    // Beast's default limit for a request body is 1 MiB; larger ones must get through here.
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code error;
    http::read(socket, buffer, parser, error);
    if (error || !answer(socket, parser.get()) || !parser.get().keep_alive()) break;
  }
  // The handle is removed before the socket closes on return. Otherwise the destructor could shut
  // down a descriptor number that the system has given to something else by then.
  std::lock_guard hold_lock(lock);
  open_sockets.erase(socket.native_handle());
}

bool OllamaStandin::Impl::answer(tcp::socket& socket, const http::request<http::string_body>& request) {
  OllamaRequest seen{std::string(request.method_string()), std::string(request.target())};
  if (auto at = request.find(http::field::authorization); at != request.end()) seen.authorization = std::string(at->value());
  if (auto at = request.find(http::field::content_type); at != request.end()) seen.content_type = std::string(at->value());
  for (const auto& field : request) {
    std::string name(field.name_string());
    // tolower is undefined for negative values, hence the cast to unsigned char first.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    seen.header_names.push_back(name);
  }
  seen.body_size = request.body().size();
  // The size is noted for every request, the text only up to 4096 bytes: a body of 5000 bytes
  // leaves body_size at 5000 and body empty.
  if (seen.body_size <= 4096) seen.body = request.body();
  {
    // Recorded before the key is checked and before an answer is sent. Refused requests are
    // therefore in the list, and a client that has its answer can count on finding its request
    // there.
    std::lock_guard hold_lock(lock);
    requests.push_back(seen);
  }

  const unsigned version = request.version();
  if (seen.authorization != "Bearer " + key) {
    send_json(socket, version, http::status::unauthorized, {{"error", {{"message", "unauthorized"}}}});
    return true;
  }
  if (request.method() == http::verb::get && request.target() == "/v1/models") {
    send_json(socket, version, http::status::ok,
              {{"object", "list"}, {"data", Json::array({{{"id", "qwen3:8b"}, {"object", "model"}}})}});
    return true;
  }
  if (request.method() == http::verb::post && request.target() == "/v1/chat/completions") {
    auto body = parse_json_strict(request.body());
    if (!body || !body->is_object()) {
      send_json(socket, version, http::status::bad_request, {{"error", {{"message", "invalid JSON"}}}});
      return true;
    }
    // Without a "stream" field the answer comes in one piece.
    if (body->value("stream", false)) {
      stream_chat(socket, version);
      return false;
    }
    send_json(socket, version, http::status::ok,
              {{"id", "chatcmpl-1"}, {"object", "chat.completion"}, {"model", "qwen3:8b"},
               {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "Hello"}}},
                                         {"finish_reason", "stop"}}})}});
    return true;
  }
  send_json(socket, version, http::status::not_found, {{"error", {{"message", "404 page not found"}}}});
  return true;
}

OllamaStandin::OllamaStandin(std::string key) : impl_(std::make_shared<Impl>()) {
  impl_->key = std::move(key);
  impl_->accepting = std::thread([impl = impl_.get()] {
    while (true) {
      boost::system::error_code error;
      tcp::socket socket(impl->io);
      impl->acceptor.accept(socket, error);
      if (error) return;
      // The lock is held until the thread is stored, so serve() can't erase the handle before it
      // was inserted. The handle is read first because the socket is moved into the thread.
      std::lock_guard hold_lock(impl->lock);
      impl->open_sockets.insert(socket.native_handle());
      impl->connections.emplace_back([impl, socket = std::move(socket)]() mutable { impl->serve(std::move(socket)); });
    }
  });
}

OllamaStandin::~OllamaStandin() {
  // A stream still on hold would never end, and the join of its thread below would wait forever.
  release();
  boost::system::error_code ignored;
  // Closing the listener from here is safe enough for a test: accept() then fails and returns.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // Once the accepting thread has ended, no connection is added to the lists walked below.
  impl_->accepting.join();
  impl_->acceptor.close(ignored);
  {
    std::lock_guard hold_lock(impl_->lock);
    // Ends reads that are waiting for another request, so that the connection threads return.
    for (int socket : impl_->open_sockets) ::shutdown(socket, SHUT_RDWR);
  }
  // Joined without the lock, because serve() takes it at its end to remove its handle; holding it
  // here would deadlock.
  for (auto& connection : impl_->connections) connection.join();
}

std::string OllamaStandin::base() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + "/v1";
}

// Call it before the request whose stream is to stop. It also undoes an earlier release() and
// clears the finished mark, so the next stream is judged afresh.
void OllamaStandin::hold_after_first_event() {
  std::lock_guard hold_lock(impl_->lock);
  impl_->hold = true;
  impl_->released = false;
  impl_->finished = false;
}

// Stays in force for later streams until the next hold_after_first_event().
void OllamaStandin::release() {
  std::lock_guard hold_lock(impl_->lock);
  impl_->released = true;
  impl_->changed.notify_all();
}

bool OllamaStandin::finished_streaming() const {
  std::lock_guard hold_lock(impl_->lock);
  return impl_->finished;
}

std::vector<OllamaRequest> OllamaStandin::requests() const {
  std::lock_guard hold_lock(impl_->lock);
  return impl_->requests;
}

}  // namespace vorn::standin
