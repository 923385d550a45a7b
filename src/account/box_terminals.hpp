#pragma once
// Shells on a project computer: the computer starts the terminal, the application joins it over
// a WebSocket and relays text both ways; output and the end reach the interface as "box-pty".
#include "account/boxes.hpp"
#include "ground/events.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vorn {

inline constexpr std::size_t pty_input_limit = 65'536;

// ws(s)://{origin}/api/pty/{id}/connect?ticket=...; nothing for an unsafe id or another scheme.
std::optional<std::string> pty_socket_url(std::string_view code_origin, std::string_view terminal_id,
                                          std::string_view ticket);

// The new terminal's id.
boost::asio::awaitable<std::expected<std::string, ApiError>> open_box_terminal(BoxAccess access,
                                                                               boost::asio::any_io_executor executor,
                                                                               std::string pid,
                                                                               std::shared_ptr<BoxSink> sink);
std::expected<void, std::string> send_pty_input(BoxState& boxes, const std::string& term_id, const std::string& text);
void close_box_terminal(BoxState& boxes, const std::string& term_id);

boost::asio::awaitable<CommandResult> box_pty_open_command(CommandContext& ctx);
CommandResult box_pty_input_command(CommandContext& ctx);
CommandResult box_pty_close_command(CommandContext& ctx);

}  // namespace vorn
