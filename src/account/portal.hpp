#pragma once
// The one sender of the requests made to the service's portal API on the person's behalf: the
// method and address checks, the session's bearer token with one renewal after a 401, a JSON or
// multipart body within a time limit, and every failure as one `ApiError`. `portal_call` puts the
// allow-list of the interface's paths in front of it.
#include "account/account_hooks.hpp"
#include "core/api_error.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn {

class HttpClient;
class HttpStream;
class SessionStore;
struct AppState;

struct PortalFile {
  std::string name;
  std::optional<std::string> mime;  // no content type of its own when absent or empty
  std::string bytes;
};

struct PortalForm {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string part_name;  // the one part name of every file
  std::vector<PortalFile> files;
};

// A JSON body (nothing sends no body) or a multipart form.
using PortalBody = std::variant<std::optional<Json>, PortalForm>;

struct PortalRequest {
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<SessionStore> store;
  std::string server;
  std::string method;
  std::string path;  // starts with "/", may carry a query
  PortalBody body;
  std::chrono::milliseconds time_limit{30'000};
};

// The request as the portal commands send it: the state's client, session store and server.
PortalRequest portal_request(const AppState& st, std::string method, std::string path, PortalBody body,
                             std::chrono::milliseconds time_limit);

struct PortalAnswer {
  std::string content_type;  // empty when the service sent none, or one that is not visible ASCII
  std::string body;
};

using PortalResult = std::expected<PortalAnswer, ApiError>;

boost::asio::awaitable<PortalResult> portal_send(PortalRequest request);

// The gate for paths that come from the interface: the allow-list first, then `portal_send`.
boost::asio::awaitable<PortalResult> portal_call(PortalRequest request);

// Where a successful answer's body goes in place of memory, as it arrives.
struct PortalBodySink {
  // Once, before any of the body is read, with the length the service announced if it did: an
  // error refuses the answer unread.
  std::function<std::expected<void, ApiError>(std::optional<std::uint64_t> announced)> begin;
  // Each piece in order; an error ends the download there.
  std::function<std::expected<void, ApiError>(std::string_view piece)> take;
};

// Keeps the body in `body` up to `limit` bytes; a longer one is refused with `too_large`, by its
// announced length before any of it is read, or else as soon as the bytes pass the limit.
PortalBodySink bounded_body(std::string& body, std::uint64_t limit, ApiError too_large);

// `portal_call` whose successful answer's body goes to `sink`; the answer keeps its content type
// and no body. Refusals are read and reported as `portal_call` reports them.
boost::asio::awaitable<PortalResult> portal_call(PortalRequest request, PortalBodySink& sink);

// The rest of a streamed answer's body within what is left before the deadline; nothing when it
// broke off or the deadline passed.
boost::asio::awaitable<std::optional<std::string>> read_whole_body(HttpStream& answer,
                                                                   std::chrono::steady_clock::time_point deadline);

// The sentence of a refusal: the body's "detail" text or list, else "S error".
std::string error_detail(unsigned status, std::string_view body);

// An answer as JSON: null when empty, parsed when the content type names json (null when it does
// not parse), otherwise the body as a string with invalid UTF-8 replaced.
Json answer_json(std::string_view content_type, std::string_view body);

// After a 401: tells the interface the session is gone when none is stored for the server any more.
boost::asio::awaitable<void> check_signed_out(const AppState& st, const AccountHooks& hooks, std::uint16_t status);

// Visible ASCII, space and tab only; what an answer's content type must be made of to be passed on.
bool readable_header_value(std::string_view value);

// type "/" subtype, then any "; name=value" parameters (value a token or a quoted string).
bool is_media_type(std::string_view text);

}  // namespace vorn
