/*
 * Carries a request to the portal and turns its outcome into an answer or an `ApiError`.
 * `exchange` does the work: it checks method and address, fetches the bearer token, builds the
 * request, sends it at most twice and reads the body into memory or into a sink. `portal_send`
 * enters it directly, while both forms of `portal_call` test the path against the allow-list
 * first. The remaining functions interpret answers and check header text; errors made here without
 * an HTTP answer carry status 0, or 400 and 403 for requests refused before sending.
 */
#include "account/portal.hpp"

#include "account/access.hpp"
#include "account/portal_allowlist.hpp"
#include "account/portal_url.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "net/http_client.hpp"
#include "net/multipart.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <array>

namespace vorn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::array<std::string_view, 5> portal_methods{"GET", "POST", "PUT", "PATCH", "DELETE"};

// The characters HTTP allows in a token. The cast matters because `std::isalnum` is undefined for
// negative values, which a plain `char` above 0x7f may be.
bool is_token_char(char c) {
  static constexpr std::string_view others = "!#$%&'*+-.^_`|~";
  return std::isalnum(static_cast<unsigned char>(c)) || others.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

// Compares in upper case, so "get" gives "GET"; "HEAD" is not in the list and gives nothing.
std::optional<std::string> portal_method(std::string_view method) {
  std::string upper(method);
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!is_token(upper) || std::ranges::find(portal_methods, upper) == portal_methods.end()) return std::nullopt;
  return upper;
}

// Keeps the name a single path component for whoever receives it: "a/b\c.txt" becomes "a_b_c.txt".
std::string part_file_name(std::string name) {
  std::ranges::replace(name, '/', '_');
  std::ranges::replace(name, '\\', '_');
  return name;
}

// The request without its bearer token; a multipart form whose file type does not parse fails.
std::expected<HttpRequest, ApiError> build_request(const std::string& method, const std::string& url,
                                                   const PortalBody& body, std::chrono::milliseconds limit) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.time_limit = limit;
  request.headers.push_back({"Accept", "application/json"});
  // An empty optional sends neither body nor content type. A JSON null inside the optional is a
  // value and does get a body.
  if (const auto* json = std::get_if<std::optional<Json>>(&body)) {
    if (*json) {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = dump_compact(**json);
    }
    return request;
  }
  const auto& form = std::get<PortalForm>(body);
  MultipartForm multipart{form.fields, form.part_name, {}};
  for (const auto& file : form.files) {
    // One malformed type refuses the whole form before a connection is opened; an absent or empty
    // type is let through.
    if (file.mime && !file.mime->empty() && !is_media_type(*file.mime)) return std::unexpected(make_api_error(400, "bad file type"));
    multipart.files.push_back({part_file_name(file.name), file.mime, file.bytes});
  }
  auto encoded = encode_multipart(multipart);
  request.headers.push_back({"Content-Type", std::move(encoded.content_type)});
  request.body = std::move(encoded.body);
  return request;
}

// Any earlier bearer header is removed first, so the second pass of `exchange` does not send the
// refused token beside the renewed one. Without a token the request goes out unauthenticated.
void set_bearer(HttpRequest& request, const std::optional<std::string>& token) {
  std::erase_if(request.headers, [](const HttpHeader& h) { return h.name == "Authorization"; });
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
}

// Only a timeout sets the `timeout` flag and names the limit, in whole seconds rounded down:
// 30,000 ms reads "No answer after 30 seconds".
ApiError no_answer(const HttpError& error, std::chrono::milliseconds limit) {
  if (error.kind != HttpFailure::timed_out) return make_api_error(0, "No connection: check your network");
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  ApiError timed_out = make_api_error(0, "No answer after " + std::to_string(seconds) + " seconds");
  timed_out.timeout = true;
  return timed_out;
}

std::string content_type_of(const HttpStream& answer) {
  auto value = answer.header("content-type");
  return value && readable_header_value(*value) ? *value : std::string();
}

// The parsed body is kept whole in `data`, beside the sentence drawn from it, so callers can read
// more than the message.
ApiError refusal(unsigned status, const std::string& body) {
  ApiError error = make_api_error(static_cast<std::uint16_t>(status), error_detail(status, body));
  if (auto parsed = parse_json_strict(body)) error.data = std::move(*parsed);
  return error;
}

// Hands the body to `take` piece by piece within what is left before the deadline; true once it
// is complete, false when it broke off, the deadline passed or `take` said no.
asio::awaitable<bool> each_piece(HttpStream& answer, Clock::time_point deadline,
                                 const std::function<bool(std::string_view)>& take) {
  while (true) {
    // Recomputed for each piece, so a body that trickles in cannot outlast the deadline: with 12
    // of 30 seconds gone, the next piece may take at most 18. Less than a millisecond rounds down
    // to 0 and ends the read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) co_return false;
    auto piece = co_await answer.next(left);
    if (!piece) co_return false;
    // An empty piece is the end of the body; it is not passed to `take`.
    if (piece->empty()) co_return true;
    if (!take(*piece)) co_return false;
  }
}

ApiError cut_off() { return make_api_error(0, "The answer was cut off"); }

asio::awaitable<std::expected<void, ApiError>> stream_body(HttpStream& answer, Clock::time_point deadline,
                                                          PortalBodySink& sink) {
  if (auto started = sink.begin(answer.announced_length()); !started) co_return std::unexpected(started.error());
  // `each_piece` reports only false, so the sink's own error is kept here and tested first;
  // otherwise a refusal by the sink would read as a broken connection.
  std::optional<ApiError> refused;
  bool whole = co_await each_piece(answer, deadline, [&](std::string_view piece) {
    auto taken = sink.take(piece);
    if (!taken) refused = std::move(taken.error());
    return taken.has_value();
  });
  if (refused) co_return std::unexpected(std::move(*refused));
  if (!whole) co_return std::unexpected(cut_off());
  co_return std::expected<void, ApiError>();
}

// The exchange behind `portal_send`; with a sink, a successful answer's body goes there.
asio::awaitable<PortalResult> exchange(PortalRequest request, PortalBodySink* sink) {
  // Method and address are checked before the token is fetched, so a malformed request never
  // reaches the session store.
  auto method = portal_method(request.method);
  if (!method) co_return std::unexpected(make_api_error(400, "bad method"));
  auto url = portal_url(request.server, request.path);
  if (!url) co_return std::unexpected(portal_path_refusal());
  auto token = co_await access_token(*request.client, *request.store, request.server);
  if (!token) co_return std::unexpected(make_api_error(0, token.error()));
  auto http = build_request(*method, url->href(), request.body, request.time_limit);
  if (!http) co_return std::unexpected(http.error());

  // At most two passes: the first may end in a renewal, and a 401 on the second is reported like
  // any other refusal.
  for (bool first = true;; first = false) {
    // Each pass gets the full time limit, and the renewal between them is not counted. The clock
    // starts before the connection is opened, so the wait for the headers shortens what is left
    // for the body.
    const auto deadline = Clock::now() + request.time_limit;
    set_bearer(*http, *token);
    auto answer = co_await request.client->open(*http);
    if (!answer) co_return std::unexpected(no_answer(answer.error(), request.time_limit));
    auto status = (*answer)->status();
    // A request sent without a token has nothing to renew, so its 401 goes straight to the refusal
    // below.
    if (status == 401 && first && *token) {
      answer->reset();  // the refused answer's connection is not reused
      auto renewed = co_await refresh_tokens(*request.client, *request.store, request.server, *token);
      // A renewal that failed has status 0, which `check_signed_out` ignores; one that yields no
      // token gives 401, which makes it look at the store.
      if (!renewed) co_return std::unexpected(make_api_error(0, renewed.error()));
      if (!*renewed) co_return std::unexpected(make_api_error(401, "Sign in again"));
      token = std::move(renewed);
      continue;
    }
    auto content_type = content_type_of(**answer);
    const bool success = status >= 200 && status <= 299;
    // Only a 2xx body goes to the sink. A refusal is read into memory instead, since its detail is
    // needed for the error.
    if (sink && success) {
      auto streamed = co_await stream_body(**answer, deadline, *sink);
      if (!streamed) co_return std::unexpected(std::move(streamed.error()));
      co_return PortalAnswer{std::move(content_type), {}};
    }
    auto body = co_await read_whole_body(**answer, deadline);
    if (!body) co_return std::unexpected(cut_off());
    if (success) co_return PortalAnswer{std::move(content_type), std::move(*body)};
    co_return std::unexpected(refusal(status, *body));
  }
}

}  // namespace

// A partial body is thrown away rather than returned; a complete but empty one gives an empty
// string, not nothing.
asio::awaitable<std::optional<std::string>> read_whole_body(HttpStream& answer, Clock::time_point deadline) {
  std::string body;
  if (!co_await each_piece(answer, deadline, [&](std::string_view piece) {
        body += piece;
        return true;
      }))
    co_return std::nullopt;
  co_return body;
}

PortalRequest portal_request(const AppState& st, std::string method, std::string path, PortalBody body,
                             std::chrono::milliseconds time_limit) {
  return PortalRequest{st.client, st.token_store, server_url(st), std::move(method), std::move(path), std::move(body),
                       time_limit};
}

// `take` holds a reference to `body`, so the string must outlive the sink. It must also start no
// longer than `limit`, since the room left is found by unsigned subtraction.
PortalBodySink bounded_body(std::string& body, std::uint64_t limit, ApiError too_large) {
  return PortalBodySink{
      .begin = [limit, too_large](std::optional<std::uint64_t> announced) -> std::expected<void, ApiError> {
        if (announced && *announced > limit) return std::unexpected(too_large);
        return {};
      },
      .take = [&body, limit, too_large](std::string_view piece) -> std::expected<void, ApiError> {
        // Comparing with the room left avoids a sum that could overflow: with a limit of 10 and 8
        // bytes held, a piece of 2 fits and one of 3 is refused without being appended.
        if (piece.size() > limit - body.size()) return std::unexpected(too_large);
        body.append(piece);
        return {};
      },
  };
}

asio::awaitable<PortalResult> portal_send(PortalRequest request) { co_return co_await exchange(std::move(request), nullptr); }

asio::awaitable<PortalResult> portal_call(PortalRequest request) {
  if (!portal_path_allowed(request.path)) co_return std::unexpected(portal_path_refusal());
  co_return co_await portal_send(std::move(request));
}

// The sink is held by reference across suspensions, so the caller must keep it alive until the
// call has finished.
asio::awaitable<PortalResult> portal_call(PortalRequest request, PortalBodySink& sink) {
  if (!portal_path_allowed(request.path)) co_return std::unexpected(portal_path_refusal());
  co_return co_await exchange(std::move(request), &sink);
}

// A list is joined from its "msg" texts: {"detail":[{"msg":"a"},{"msg":"b"}]} gives "a; b". A body
// without a usable "detail" gives, for status 502, "502 error".
std::string error_detail(unsigned status, std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (parsed && parsed->is_object()) {
    auto detail = parsed->find("detail");
    if (detail != parsed->end() && detail->is_string()) return detail->get<std::string>();
    if (detail != parsed->end() && detail->is_array()) {
      std::string joined;
      for (std::size_t i = 0; i < detail->size(); ++i) {
        const Json& element = (*detail)[i];
        if (i > 0) joined += "; ";
        auto msg = element.is_object() ? element.find("msg") : element.end();
        // An element without a text "msg" is shown as compact JSON. The `is_object` test comes
        // first because `msg` means nothing for other elements.
        joined += element.is_object() && msg != element.end() && msg->is_string() ? msg->get<std::string>()
                                                                                   : dump_compact(element);
      }
      return joined;
    }
  }
  return std::to_string(status) + " error";
}

Json answer_json(std::string_view content_type, std::string_view body) {
  if (body.empty()) return nullptr;
  // A substring test, so "application/problem+json" counts as JSON too.
  if (content_type.find("json") != std::string_view::npos) {
    auto parsed = parse_json_strict(body);
    return parsed ? std::move(*parsed) : Json(nullptr);
  }
  return utf8_lossy(body);
}

boost::asio::awaitable<void> check_signed_out(const AppState& st, const AccountHooks& hooks, std::uint16_t status) {
  if (status != 401) co_return;
  // Still signed in, or not known while the keychain does not answer: nothing to announce.
  auto stored = co_await st.token_store->load_async(server_url(st));
  if (!stored || *stored) co_return;
  // The callback is optional and calling an empty `std::function` would throw.
  if (hooks.auth_changed) hooks.auth_changed(Json{{"status", "signed_out"}});
}

bool readable_header_value(std::string_view value) {
  // Taken as unsigned, so bytes from 0x80 up fail the range instead of appearing negative. An
  // empty value passes.
  return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// For "text/plain; charset=utf-8" the essence is "text/plain", then the loop takes the name
// "charset" and the value "utf-8" and ends with nothing left.
bool is_media_type(std::string_view text) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  auto semicolon = text.find(';');
  auto essence = trim(text.substr(0, semicolon));
  auto slash = essence.find('/');
  // A slash is not a token character, so a second one, as in "a/b/c", fails here.
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
    return false;
  auto rest = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon);
  // At the top of each round `rest` starts with ";". A trailing ";" is refused, because no "="
  // follows it.
  while (!rest.empty()) {
    rest = trim(rest.substr(1));  // past the ";"
    auto equals = rest.find('=');
    if (equals == std::string_view::npos || !is_token(rest.substr(0, equals))) return false;
    rest = rest.substr(equals + 1);
    std::size_t end = 0;
    if (!rest.empty() && rest.front() == '"') {
      // A backslash skips the character after it, so an escaped quote does not close the value. An
      // unclosed string leaves `end` at or past the end and is refused.
      for (end = 1; end < rest.size() && rest[end] != '"'; ++end)
        if (rest[end] == '\\') ++end;
      if (end >= rest.size()) return false;
      ++end;
    } else {
      while (end < rest.size() && is_token_char(rest[end])) ++end;
      if (end == 0) return false;
    }
    rest = trim(rest.substr(end));
    // Only another parameter may follow a value; "a=b c" is refused at the "c".
    if (!rest.empty() && rest.front() != ';') return false;
  }
  return true;
}

}  // namespace vorn
