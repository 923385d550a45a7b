#pragma once
// What a command body is handed and answers: the checked arguments of one call, the application
// and its state, the result or failure, and the shared operations every command uses. The table
// that names each command's body is the composition root's (app/dispatcher.hpp).
#include "core/agent.hpp"
#include "core/api_error.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn {

class App;
struct AppState;

// One failure: a sentence, or the error record of the commands that fail with one.
using CommandError = std::variant<std::string, ApiError>;
using CommandResult = std::expected<Json, CommandError>;

// The arguments of one call, already taken by key and checked against the row's kinds.
class CommandArgs {
 public:
  void add(std::string_view key, Json value) { values_.emplace_back(key, std::move(value)); }
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::uint32_t count(std::string_view key) const;
  std::optional<std::uint64_t> optional_whole(std::string_view key) const;
  const Json& record(std::string_view key) const;        // null when an optional record is not given
  std::optional<Agent> optional_agent(std::string_view key) const;

 private:
  const Json& value(std::string_view key) const;
  std::vector<std::pair<std::string_view, Json>> values_;
};

struct CommandContext {
  App& app;
  AppState* st;  // set whenever the row uses the state
  std::string_view command;
  std::string window_label;
  CommandArgs args;
  // The account the calling page named (the service and the person, or the demo visit); empty
  // while it named none. What the application keeps for an account is answered to that account only.
  std::string page_account = {};
};

// The refusal of something that would be kept for an account, asked by a page that named none.
inline constexpr std::string_view no_account_named = "nobody is signed in on this page";

// A body answers on the main thread, or runs as a task on the runtime.
using InlineBody = CommandResult (*)(CommandContext&);
using TaskBody = boost::asio::awaitable<CommandResult> (*)(CommandContext&);

inline constexpr std::string_view main_label = "main";
std::expected<void, std::string> require_main_window(std::string_view label);

CommandResult to_response(const std::expected<void, std::string>& result);

// "invalid args `key` for command `name`: reason", for records a body reads field by field.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace vorn
