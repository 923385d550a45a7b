#pragma once
// The remote project computers: the shared state of connections, pinned code origins, event
// streams and terminals; the connection the service hands out for a project, checked before it
// is used; and the cache that reuses it for a while.
#include "core/api_error.hpp"
#include "core/locked.hpp"
#include "ground/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

class HttpClient;
class SessionStore;
struct Url;

struct BoxConnection {
  std::string server;
  std::string code_origin;
  std::string token;
  std::string preview_origin;
  std::chrono::steady_clock::time_point created;
  std::optional<std::string> preview_signin;  // only on a connection just made, never stored
};

// One open terminal of a project computer: its project and the sending end of its input.
struct BoxTerminal {
  std::string pid;
  std::function<bool(std::string)> send;  // false once the relay has ended
  std::function<void()> close;            // the relay sends a close message and ends
};

struct BoxState {
  Locked<std::map<std::string, BoxConnection>> connections;
  Locked<std::map<std::string, std::string>> origin_pins;  // "server pid" -> code origin
  Locked<std::map<std::string, AbortHandle>> streams;
  Locked<std::map<std::string, BoxTerminal>> terminals;
};

// What every project-computer operation needs to reach the service.
struct BoxAccess {
  std::shared_ptr<BoxState> boxes;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<SessionStore> store;
  std::string server;
};

BoxAccess box_access(const AppState& st);

inline constexpr std::chrono::seconds box_connection_reuse{720};

// "cp_" and 10 lower-case hex digits.
bool is_project_id(std::string_view text);

// A refusal made on this side: `data` {"from": "box"}.
ApiError box_error(std::uint16_t status, std::string detail);

// `label` is "code" or "preview".
std::optional<Url> check_box_host(std::string_view address, std::string_view label, std::string_view server);

// Always asks the service; a checked connection replaces the project's cached one.
boost::asio::awaitable<std::expected<BoxConnection, ApiError>> connect_box(const BoxAccess& access, std::string pid);
// The cached connection while it is younger than the reuse limit and made for the same server.
boost::asio::awaitable<std::expected<BoxConnection, ApiError>> box_connection(const BoxAccess& access, std::string pid);
void forget_box_connection(BoxState& boxes, const std::string& pid);

// Removes the project's stream and stops its task.
void remove_box_stream(BoxState& boxes, const std::string& pid);
// Streams, connections, pins, then terminals (each closed).
void reset_boxes(BoxState& boxes);
// Stream, connection and the project's terminals; its pin stays.
void leave_box(BoxState& boxes, const std::string& pid);

boost::asio::awaitable<CommandResult> box_connect_command(CommandContext& ctx);
CommandResult box_leave_command(CommandContext& ctx);

}  // namespace vorn
