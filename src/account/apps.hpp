#pragma once
// The person's published apps: whether publishing is switched on at the service, the list of
// apps and the deletion of one. Each is one request with the session's token.
#include "ground/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

namespace vorn {

inline constexpr std::string_view publishing_off_sentence =
    "Publishing isn't switched on for this Vorn yet: its app hosting still has to be set up.";

// The sentence when the service says plainly that publishing is off; nothing in every other case.
boost::asio::awaitable<std::optional<std::string>> publish_unavailable(AppState& st);
boost::asio::awaitable<std::expected<Json, std::string>> apps_list(AppState& st);
boost::asio::awaitable<std::expected<void, std::string>> app_delete(AppState& st, std::string id);

boost::asio::awaitable<CommandResult> publish_unavailable_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> apps_list_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> app_delete_command(CommandContext& ctx);

}  // namespace vorn
