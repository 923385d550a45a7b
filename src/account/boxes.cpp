/*
 * Obtains, checks and caches the connection to a project's computer, and tears down what hangs on
 * it. connect_box asks the service, runs the answer through the address and token checks, pins the
 * code origin and stores the result; box_connection puts a cache in front of it. BoxState holds
 * the connections, pins, streams and terminals that these functions share. Leaving a project
 * clears its stream, connection and terminals, while a reset empties all four maps.
 */
#include "account/boxes.hpp"

#include "account/auth_commands.hpp"
#include "account/portal.hpp"
#include "config/app_identity.hpp"
#include "core/url.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"

#include <algorithm>

namespace vorn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view bad_address = "The project’s address didn’t look right, so the app didn’t use it.";
constexpr std::size_t token_limit = 4096;

// True for empty text, so callers check the length as well.
bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // The prefix alone isn't enough: a name such as 127.example also starts this way, and its
  // letters make the next test fail.
  if (!host.starts_with("127.")) return false;
  return std::ranges::all_of(host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Rules out bracketed IPv6 literals and hosts made of digits and dots alone, such as 10.0.0.1.
bool is_domain(const std::string& host) {
  if (host.starts_with('[')) return false;
  return !std::ranges::all_of(host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::optional<std::string> text_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool is_root_without_query(const Url& url) { return url.path == "/" && !url.query; }

// The same computer: equal hosts over http; code-X and preview-X over https.
bool same_computer(const Url& code, const Url& preview) {
  // Ports aren't compared, so over http the two services may sit on different ports of one host.
  if (code.scheme == "http") return preview.scheme == "http" && code.host == preview.host;
  if (code.scheme != "https" || preview.scheme != "https") return false;
  const auto& c = *code.host;
  const auto& p = *preview.host;
  // Skips the 5 characters of "code-" and the 8 of "preview-", so code-ab.h and preview-ab.h both
  // leave ab.h and match.
  return c.starts_with("code-") && p.starts_with("preview-") && c.substr(5) == p.substr(8);
}

// Refuses control characters other than tab; a line break in the token would otherwise end the
// Authorization header early. Bytes from 128 up pass, since the test uses unsigned values.
bool is_bearer_value(std::string_view token) {
  if (token.empty() || token.size() > token_limit) return false;
  return std::ranges::all_of(token, [](unsigned char c) { return c == '\t' || (c >= 32 && c != 127); });
}

// Each failure gives the same error, so the caller can't tell which member was wrong.
// check_box_host must pass before same_computer, which dereferences both hosts.
std::expected<BoxConnection, ApiError> checked_connection(const Json& answer, const std::string& server) {
  const auto refused = std::unexpected(box_error(502, std::string(bad_address)));
  const auto code_text = text_member(answer, "code_url");
  if (!code_text) return refused;
  const auto code = check_box_host(*code_text, "code", server);
  if (!code || !is_root_without_query(*code)) return refused;
  const auto preview_text = text_member(answer, "preview_url");
  if (!preview_text) return refused;
  const auto preview = check_box_host(*preview_text, "preview", server);
  if (!preview || !same_computer(*code, *preview) || !is_root_without_query(*preview)) return refused;
  const auto signin_text = text_member(answer, "preview_signin");
  if (!signin_text) return refused;
  const auto signin = check_box_host(*signin_text, "preview", server);
  // The sign-in address must share the preview's whole origin, port included, and have this exact
  // path; a query is let through.
  if (!signin || signin->origin() != preview->origin() || signin->path != "/__vorn/auth") return refused;
  const auto token = text_member(answer, "token");
  if (!token || !is_bearer_value(*token)) return refused;
  // Keeps just the origins of the two checked addresses, plus the time from which box_connection
  // counts the age.
  return BoxConnection{server, code->origin(), *token, preview->origin(), Clock::now(), signin->href()};
}

PortalRequest connect_request(const BoxAccess& access, const std::string& pid) {
  return PortalRequest{access.client, access.store, access.server, "POST", "/code/" + pid + "/connect",
                       std::optional<Json>(), std::chrono::seconds(30)};
}

Json preview_answer(const BoxConnection& connection) { return Json{{"preview_url", connection.preview_origin}}; }

}  // namespace

BoxAccess box_access(const AppState& st) { return BoxAccess{st.boxes, st.client, st.token_store, server_url(st)}; }

bool is_project_id(std::string_view text) {
  // 13 is the three characters of "cp_" plus ten lowercase hex digits. Passing this also means the
  // id can stand in a URL path without encoding.
  return text.size() == 13 && text.starts_with("cp_") && is_lower_hex(text.substr(3));
}

// The "from" mark sets these errors apart from those built by make_api_error alone.
ApiError box_error(std::uint16_t status, std::string detail) {
  ApiError error = make_api_error(status, std::move(detail));
  error.data = Json{{"from", "box"}};
  return error;
}

std::optional<Url> check_box_host(std::string_view address, std::string_view label, std::string_view server) {
  auto url = parse_url(address);
  // User names, passwords and fragments are refused for both schemes, and a host must be there
  // because later code dereferences it.
  if (!url || !url->username.empty() || !url->password.empty() || url->fragment || !url->host) return std::nullopt;
  if (url->scheme == "http") {
    // Plain http is for local work: the host must be loopback and the server itself must be
    // reached over http.
    if (!is_loopback_host(*url->host) || !server.starts_with("http://")) return std::nullopt;
    return url;
  }
  if (url->scheme != "https" || url->port || !is_domain(*url->host)) return std::nullopt;
  const auto& host = *url->host;
  const auto dot = host.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string_view first = std::string_view(host).substr(0, dot);
  const std::string_view rest = std::string_view(host).substr(dot + 1);
  const std::string prefix = std::string(label) + "-";
  // The first label must be the prefix and ten hex digits: for "code" that is 5 + 10 = 15
  // characters.
  if (!first.starts_with(prefix) || first.size() != prefix.size() + 10 || !is_lower_hex(first.substr(prefix.size())))
    return std::nullopt;
  // With the built-in server the parent domain must match exactly. For another server it isn't
  // known beforehand, so it just needs an inner dot: "a.b" passes, while "local" and ".b" don't.
  if (server == built_in_server_url()) {
    if (rest != config::app_hosting_domain) return std::nullopt;
  } else if (rest.find('.') == std::string_view::npos || rest.starts_with('.') || rest.ends_with('.')) {
    return std::nullopt;
  }
  return url;
}

// Asks the service each time, even when a cached connection exists, and replaces that one on
// success. A failure leaves the cache as it was.
asio::awaitable<std::expected<BoxConnection, ApiError>> connect_box(const BoxAccess& access, std::string pid) {
  if (!is_project_id(pid)) co_return std::unexpected(make_api_error(404, "no such project"));
  auto sent = co_await portal_send(connect_request(access, pid));
  if (!sent) co_return std::unexpected(sent.error());
  auto connection = checked_connection(answer_json(sent->content_type, sent->body), access.server);
  if (!connection) co_return connection;
  const auto pin_key = access.server + " " + pid;
  const bool pinned = access.boxes->origin_pins.with([&](auto& pins) {
    // The first code origin seen for a server and project is kept, as try_emplace doesn't
    // overwrite. A later answer with another origin is refused before it can reach the cache.
    auto [found, inserted] = pins.try_emplace(pin_key, connection->code_origin);
    return inserted || found->second == connection->code_origin;
  });
  if (!pinned) co_return std::unexpected(box_error(502, std::string(bad_address)));
  BoxConnection stored = *connection;
  // The cached copy drops the sign-in address, while the caller's copy keeps it for immediate use.
  stored.preview_signin.reset();
  access.boxes->connections.with([&](auto& connections) { connections[pid] = std::move(stored); });
  co_return connection;
}

asio::awaitable<std::expected<BoxConnection, ApiError>> box_connection(const BoxAccess& access, std::string pid) {
  auto cached = access.boxes->connections.with([&](auto& connections) -> std::optional<BoxConnection> {
    auto found = connections.find(pid);
    // The map is keyed by project alone, so an entry made for another server must count as
    // missing.
    if (found == connections.end() || found->second.server != access.server) return std::nullopt;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - found->second.created);
    // The age is cut to whole seconds and must stay below the limit; the steady clock keeps it
    // right when the system time is changed.
    if (age >= box_connection_reuse) return std::nullopt;
    return found->second;
  });
  if (cached) co_return std::move(*cached);
  co_return co_await connect_box(access, std::move(pid));
}

void forget_box_connection(BoxState& boxes, const std::string& pid) {
  boxes.connections.with([&](auto& connections) { connections.erase(pid); });
}

// The handle is moved out of the map and fired after the map access has ended, so aborting never
// runs inside it.
void remove_box_stream(BoxState& boxes, const std::string& pid) {
  auto handle = boxes.streams.with([&](auto& streams) {
    AbortHandle taken;
    if (auto found = streams.find(pid); found != streams.end()) {
      taken = std::move(found->second);
      streams.erase(found);
    }
    return taken;
  });
  handle();
}

namespace {

// Works in two passes: matching entries are moved out first, and their close functions run once
// the map is free again.
void close_terminals(BoxState& boxes, const std::function<bool(const BoxTerminal&)>& which) {
  std::vector<BoxTerminal> removed;
  boxes.terminals.with([&](auto& terminals) {
    for (auto it = terminals.begin(); it != terminals.end();) {
      if (which(it->second)) {
        removed.push_back(std::move(it->second));
        it = terminals.erase(it);
      } else {
        ++it;
      }
    }
  });
  for (auto& terminal : removed)
    if (terminal.close) terminal.close();
}

}  // namespace

void reset_boxes(BoxState& boxes) {
  // Swapping in an empty map takes over all handles in one step, and they are fired outside the
  // access.
  auto streams = boxes.streams.with([](auto& entries) { return std::exchange(entries, {}); });
  for (auto& [pid, handle] : streams) handle();
  boxes.connections.with([](auto& entries) { entries.clear(); });
  boxes.origin_pins.with([](auto& entries) { entries.clear(); });
  close_terminals(boxes, [](const BoxTerminal&) { return true; });
}

// The origin pin stays, so coming back to the project still requires the same code origin;
// reset_boxes is what clears pins.
void leave_box(BoxState& boxes, const std::string& pid) {
  remove_box_stream(boxes, pid);
  forget_box_connection(boxes, pid);
  close_terminals(boxes, [&](const BoxTerminal& terminal) { return terminal.pid == pid; });
}

asio::awaitable<CommandResult> box_connect_command(CommandContext& ctx) {
  auto connection = co_await connect_box(box_access(*ctx.st), ctx.args.text("pid"));
  if (!connection) {
    const AccountHooks hooks = app_account_hooks(ctx.app);
    co_await check_signed_out(*ctx.st, hooks, connection.error().status);
    co_return std::unexpected(CommandError(connection.error()));
  }
  // Just the preview origin goes back to the interface; the token and the sign-in address are left
  // out.
  co_return preview_answer(*connection);
}

CommandResult box_leave_command(CommandContext& ctx) {
  leave_box(*ctx.st->boxes, ctx.args.text("pid"));
  return Json(nullptr);
}

}  // namespace vorn
