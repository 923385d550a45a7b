/*
 * Carries the interface's calls to a project's computer and brings back the answers. The command
 * reads the request record, checks the path and looks it up in a fixed route table, builds the
 * body and passes everything to box_request, which gets a connection, sends and reads within
 * limits of time and size. A 401 leads to one new connection and one more try. The route table is
 * consulted only by the command, so other callers of box_request get the path checks but not the
 * table. Decoding the answer comes last.
 */
#include "account/box_calls.hpp"

#include "account/auth_commands.hpp"
#include "account/portal.hpp"
#include "core/encoding.hpp"
#include "core/ids.hpp"
#include "core/url.hpp"
#include "ground/app_state.hpp"
#include "net/http_client.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <array>

namespace vorn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view cannot_ask = "The app can’t ask the project that.";

// Unused places in `segments` stay empty and mark the end of a route; the longest route fills all
// six and has no such mark.
struct BoxRoute {
  std::string_view method;
  std::array<std::string_view, 6> segments;  // "{id}" a safe id; "*" one or more of anything
};

// A request matching no row is refused. Methods are compared exactly, so they must arrive in
// capitals.
constexpr BoxRoute box_routes[] = {
    {"GET", {"api", "session"}},
    {"POST", {"api", "session"}},
    {"GET", {"api", "fs", "list"}},
    {"GET", {"api", "fs", "read", "*"}},
    {"GET", {"api", "session", "{id}", "message"}},
    {"POST", {"api", "session", "{id}", "prompt"}},
    {"POST", {"api", "session", "{id}", "interrupt"}},
    {"POST", {"api", "session", "{id}", "agent"}},
    {"POST", {"api", "experimental", "fs", "write"}},
    {"POST", {"api", "session", "{id}", "revert", "commit"}},
    {"POST", {"api", "session", "{id}", "revert", "stage"}},
    {"POST", {"api", "session", "{id}", "permission", "{id}", "reply"}},
};

bool route_matches(const BoxRoute& route, std::string_view method, const std::vector<std::string>& segments) {
  if (route.method != method) return false;
  std::size_t i = 0;
  for (auto word : route.segments) {
    if (word.empty()) return i == segments.size();
    // The star ends the comparison, so it belongs last in a row. For `/api/fs/read/src/a.txt` it
    // is met at i = 3 with five segments, which matches; `/api/fs/read` has three and does not.
    if (word == "*") return i < segments.size();
    if (i >= segments.size()) return false;
    if (word == "{id}" ? !is_safe_id(segments[i]) : segments[i] != word) return false;
    ++i;
  }
  // Reached only by a route that fills all six places, where a seventh segment must still be
  // refused.
  return i == segments.size();
}

// Run on text already decoded once, this finds double encoding: `%252e` decodes to `%2e`, which a
// further decoding would turn into a dot.
bool has_percent_escape(std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '%' && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return true;
  }
  return false;
}

// Decoded, and only when the result is UTF-8.
std::optional<std::string> utf8_decoded(std::string_view text) {
  auto out = percent_decode(text);
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Code points below `floor`, or in 127 to 159.
bool has_control(std::string_view utf8, char32_t floor) {
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    char32_t cp = lead;
    std::size_t len = 1;
    if (lead >= 0xC0) {
      len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
      // four bytes. The bytes C2 85 give 2, then 2 * 64 + 5 = 133, a control character.
      cp = lead & (0x3F >> (len - 1));
      for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    }
    if (cp < floor || (cp >= 127 && cp <= 159)) return true;
    i += len;
  }
  return false;
}

// The characters HTTP allows in a method; a space or line break would otherwise end up in the
// request line.
bool is_method_token(std::string_view method) {
  static constexpr std::string_view others = "!#$%&'*+-.^_`|~";
  return !method.empty() && std::ranges::all_of(method, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || others.find(c) != std::string_view::npos;
  });
}

HttpRequest computer_request(const BoxRequest& request, const std::string& url, const std::string& token) {
  HttpRequest http;
  http.method = request.method;
  http.url = url;
  http.time_limit = request.time_limit;
  http.headers.push_back({"Authorization", "Bearer " + token});
  http.headers.push_back({"Accept", "application/json"});
  if (request.ticket) http.headers.push_back({"x-opencode-ticket", "1"});
  // Bytes and JSON each bring their own content type; a body that is neither sends no such header.
  if (const auto* raw = std::get_if<std::string>(&request.body)) {
    http.headers.push_back({"Content-Type", "application/octet-stream"});
    http.body = *raw;
  } else if (const auto* json = std::get_if<Json>(&request.body)) {
    http.headers.push_back({"Content-Type", "application/json"});
    http.body = dump_compact(*json);
  }
  return http;
}

// Status 0 means that no HTTP answer came. Only a timeout also sets `timeout`, so callers can tell
// it from a lost connection.
ApiError no_answer(const HttpError& error) {
  if (error.kind == HttpFailure::timed_out) {
    ApiError late = box_error(0, "The project took too long to answer. Try again in a moment.");
    late.timeout = true;
    return late;
  }
  return box_error(0, "The project didn’t answer. Check your connection and try again.");
}

const ApiError too_large() { return box_error(413, "That’s too large to show here."); }

// The body within the limits; an error when it broke off or grew too large.
asio::awaitable<std::expected<std::string, ApiError>> limited_body(HttpStream& answer, Clock::time_point deadline,
                                                                   std::size_t limit) {
  // An announced length over the limit is refused before anything is read; the length may be
  // absent, so the sum is checked below as well.
  if (auto length = answer.announced_length(); length && *length > limit) co_return std::unexpected(too_large());
  std::string body;
  for (;;) {
    // The deadline covers the whole body, not each piece, so a slow trickle can't extend it. Less
    // than a millisecond left rounds down to 0 and counts as over.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) co_return std::unexpected(box_error(0, "The project’s answer was cut off. Try again."));
    auto piece = co_await answer.next(left);
    if (!piece) co_return std::unexpected(box_error(0, "The project’s answer was cut off. Try again."));
    // An empty piece is the regular end of the answer.
    if (piece->empty()) co_return body;
    body += *piece;
    // Checked after each piece, so at most one piece beyond the limit is held before the body is
    // dropped.
    if (body.size() > limit) co_return std::unexpected(too_large());
  }
}

struct BoxReq {
  std::string method;
  std::string path;
  std::optional<std::string> raw_b64;
  Json body;  // null: none
  bool as_text = false;
};

// The raw bytes when given (the JSON body is then ignored), else the JSON body, else none.
std::expected<BoxBody, ApiError> request_body(const BoxReq& req) {
  if (req.raw_b64) {
    auto bytes = base64_decode(*req.raw_b64);
    if (!bytes) return std::unexpected(box_error(400, "That file couldn’t be read."));
    // The limit applies to the decoded bytes, not to the longer base64 text.
    if (bytes->size() > box_raw_body_limit) return std::unexpected(box_error(413, "That file is larger than 100 MB."));
    return BoxBody(std::string(bytes->begin(), bytes->end()));
  }
  if (!req.body.is_null()) return BoxBody(req.body);
  return BoxBody();
}

BoxRequest call_request(const CommandContext& ctx, const std::string& pid, const BoxReq& req, BoxBody body,
                        std::chrono::milliseconds limit) {
  return BoxRequest{box_access(*ctx.st), pid, req.method, req.path, std::move(body), limit, false};
}

BoxAnswer answer_of(unsigned status, std::string body) {
  return BoxAnswer{static_cast<std::uint16_t>(status), std::move(body)};
}

// `method` and `path` are required texts, while `raw_b64` and `as_text` may be missing or null.
// Unknown members are ignored. The first fault found is the one reported, naming its field.
std::expected<BoxReq, std::string> read_box_req(std::string_view command, const Json& value) {
  auto fail = [&](std::string reason) { return std::unexpected(argument_error(command, "req", reason)); };
  if (!value.is_object()) return fail("invalid type: expected a request record");
  BoxReq req;
  for (auto [name, slot] : {std::pair{"method", &req.method}, std::pair{"path", &req.path}}) {
    auto found = value.find(name);
    if (found == value.end()) return fail("missing field `" + std::string(name) + "`");
    if (!found->is_string()) return fail("invalid type for field `" + std::string(name) + "`: expected a string");
    *slot = found->get<std::string>();
  }
  auto raw = value.find("raw_b64");
  if (raw != value.end() && !raw->is_null()) {
    if (!raw->is_string()) return fail("invalid type for field `raw_b64`: expected a string");
    req.raw_b64 = raw->get<std::string>();
  }
  if (auto body = value.find("body"); body != value.end()) req.body = *body;
  if (auto as_text = value.find("as_text"); as_text != value.end() && !as_text->is_null()) {
    if (!as_text->is_boolean()) return fail("invalid type for field `as_text`: expected a boolean");
    req.as_text = as_text->get<bool>();
  }
  return req;
}

// Touches only a to z, whatever the locale, so other bytes pass unchanged.
std::string upper_ascii(std::string text) {
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

// Returns the decoded segments for route matching, or nothing when the path is refused. The path
// itself is sent as it was given, so anything that could be read differently after decoding has to
// be refused here.
std::optional<std::vector<std::string>> check_box_path(std::string_view path) {
  if (path.size() < 5 || path.size() > 4000 || !path.starts_with("/api/")) return std::nullopt;
  if (path.find("//") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
      path.find('#') != std::string_view::npos)
    return std::nullopt;
  // The floor of 33 refuses a raw space, which must arrive as `%20`; decoded text is checked with
  // 32 and may contain one.
  if (!is_valid_utf8(path) || has_control(path, 33)) return std::nullopt;
  const auto question = path.find('?');
  const auto route = path.substr(0, question);
  const auto query = question == std::string_view::npos ? std::string_view() : path.substr(question + 1);
  std::vector<std::string> segments;
  // The condition includes start == route.size() so that a trailing slash yields an empty segment
  // and is refused. `/api/` gives `api`, then start = 5 equals the size and the empty rest fails.
  for (std::size_t start = 1; start <= route.size();) {
    auto end = route.find('/', start);
    if (end == std::string_view::npos) end = route.size();
    auto decoded = utf8_decoded(route.substr(start, end - start));
    // An encoded slash such as `%2F` would hide a segment boundary from the route table, so
    // separators are refused after decoding too.
    if (!decoded || decoded->empty() || *decoded == "." || *decoded == ".." || has_percent_escape(*decoded) ||
        decoded->find('/') != std::string::npos || decoded->find('\\') != std::string::npos || has_control(*decoded, 32))
      return std::nullopt;
    segments.push_back(std::move(*decoded));
    start = end + 1;
  }
  auto decoded_query = utf8_decoded(query);
  if (!decoded_query || has_control(*decoded_query, 32)) return std::nullopt;
  std::string_view rest = *decoded_query;
  // Looks for `..` as a whole piece between separators: `path=../x` splits into `path`, `..` and
  // `x` and is refused, while `a..b` is a single piece and passes.
  for (;;) {
    const auto cut = rest.find_first_of("/\\=&");
    if (rest.substr(0, cut) == "..") return std::nullopt;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return segments;
}

bool box_route_allowed(std::string_view method, const std::vector<std::string>& segments) {
  return std::ranges::any_of(box_routes, [&](const BoxRoute& route) { return route_matches(route, method, segments); });
}

// Checks the path again, since box_request may be called without the command's checks, then makes
// sure that joining it to the origin changed neither.
std::optional<std::string> box_url(std::string_view code_origin, std::string_view path) {
  if (!check_box_path(path)) return std::nullopt;
  const auto base = parse_url(code_origin);
  auto joined = parse_url(std::string(code_origin) + std::string(path));
  if (!base || !joined || joined->origin() != base->origin()) return std::nullopt;
  // The parsed path must equal the given text exactly, so a path the parser would rewrite is
  // refused rather than sent in another form.
  if (joined->path != path.substr(0, path.find('?')) || !joined->path.starts_with("/api/")) return std::nullopt;
  if (joined->fragment || !joined->username.empty() || !joined->password.empty()) return std::nullopt;
  return joined->href();
}

// Takes the request by value, so it stays alive in the coroutine while the calls are awaited.
asio::awaitable<std::expected<BoxAnswer, ApiError>> box_request(BoxRequest request) {
  if (!is_method_token(request.method)) co_return std::unexpected(box_error(400, std::string(cannot_ask)));
  auto connection = co_await box_connection(request.access, request.pid);
  if (!connection) co_return std::unexpected(connection.error());
  for (int attempt = 1;; ++attempt) {
    // Built anew on each attempt, because a new connection may name another origin.
    auto url = box_url(connection->code_origin, request.path);
    if (!url) co_return std::unexpected(box_error(403, std::string(cannot_ask)));
    // Each attempt gets the full time limit, counted from before the request is opened, so opening
    // and reading share it.
    const auto deadline = Clock::now() + request.time_limit;
    auto answer = co_await request.access.client->open(computer_request(request, *url, connection->token));
    if (!answer) co_return std::unexpected(no_answer(answer.error()));
    // Read before the status is looked at, so an answer that breaks off or grows too large is
    // reported as that, whatever its status.
    auto body = co_await limited_body(**answer, deadline, request.answer_limit);
    if (!body) co_return std::unexpected(body.error());
    const unsigned status = (*answer)->status();
    if (status == 401) {
      // A second 401 came with a newly made connection, so it is forgotten and the next call has
      // to start over.
      if (attempt == 2) {
        forget_box_connection(*request.access.boxes, request.pid);
        co_return std::unexpected(box_error(401, "The connection to the project expired. Open the project again."));
      }
      connection = co_await connect_box(request.access, request.pid);
      if (!connection) co_return std::unexpected(connection.error());
      continue;
    }
    if (status < 200 || status > 299)
      co_return std::unexpected(box_error(static_cast<std::uint16_t>(status),
                                          "The project’s agent said no (" + std::to_string(status) + ")."));
    co_return answer_of(status, std::move(*body));
  }
}

// With `as_text` the body `123` comes back as text, without it as a number. An empty body is then
// null, and one that isn't JSON falls back to text.
Json decode_box_body(std::string_view bytes, bool as_text) {
  if (as_text) return utf8_lossy(bytes);
  if (bytes.empty()) return nullptr;
  if (auto parsed = parse_json_strict(bytes)) return std::move(*parsed);
  return utf8_lossy(bytes);
}

asio::awaitable<CommandResult> box_call_command(CommandContext& ctx) {
  const auto timeout = ctx.args.optional_whole("timeoutMs");
  // Without a timeout 30 seconds apply; a given one is held between 1 second and 5 minutes, so 500
  // becomes 1000.
  const auto limit = std::chrono::milliseconds(timeout ? std::clamp<std::uint64_t>(*timeout, 1000, 300'000) : 30'000);
  auto req = read_box_req(ctx.command, ctx.args.record("req"));
  const auto pid = ctx.args.text("pid");
  // Errors after the record has been read go through here, so that check_signed_out sees their
  // status before the interface does. The status is used before the error is moved away.
  auto fail = [&ctx](ApiError error) -> asio::awaitable<CommandResult> {
    const AccountHooks hooks = app_account_hooks(ctx.app);
    co_await check_signed_out(*ctx.st, hooks, error.status);
    co_return std::unexpected(CommandError(std::move(error)));
  };
  if (!req) co_return std::unexpected(CommandError(req.error()));
  // Must come before the route check, whose table holds capitals: `get` would otherwise match no
  // row.
  req->method = upper_ascii(req->method);
  const auto segments = check_box_path(req->path);
  if (!is_project_id(pid) || !segments || !box_route_allowed(req->method, *segments))
    co_return co_await fail(box_error(403, std::string(cannot_ask)));
  // The body is decoded only once the route is allowed, so a refused call costs no decoding.
  auto body = request_body(*req);
  if (!body) co_return co_await fail(std::move(body.error()));
  auto answer = co_await box_request(call_request(ctx, pid, *req, std::move(*body), limit));
  if (!answer) co_return co_await fail(std::move(answer.error()));
  co_return decode_box_body(answer->body, req->as_text);
}

}  // namespace vorn
