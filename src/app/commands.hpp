#pragma once
// The command dispatcher: the one table of the 72 commands the interface may call (name,
// arguments by key and kind, inline or task, failure kind, body) and the shared operations every
// command uses. A subsystem adds its command by putting its body into that command's row in
// command_table.cpp; a row without a body is refused like an unknown name.
#include "core/agent.hpp"
#include "core/api_error.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn {

class App;
struct AppState;
namespace shell {
struct Call;
class Reply;
}  // namespace shell

enum class ArgKind : std::uint8_t {
  text,
  optional_text,      // absent and null both mean not given
  boolean,
  optional_boolean,   // absent and null both mean not given
  count,              // whole number 0 to 4,294,967,295
  optional_whole,     // whole number 0 or more; absent and null mean not given
  record,             // any JSON value but null, read by the body
  optional_record,    // absent and null mean not given
  optional_agent,     // an agent name; absent and null mean not given
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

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
};

using InlineBody = CommandResult (*)(CommandContext&);
using TaskBody = boost::asio::awaitable<CommandResult> (*)(CommandContext&);
using CommandBody = std::variant<std::monostate, InlineBody, TaskBody>;

enum class Runs : std::uint8_t { inline_main, task };
enum class Fails : std::uint8_t { sentence, api_error };

struct CommandRow {
  std::string_view name;
  bool uses_state;
  std::span<const ArgSpec> args;
  Runs runs;
  Fails fails;
  CommandBody body;
};

std::span<const CommandRow> command_table();
const CommandRow* find_command(std::string_view name);

// Steps 1 to 5 of every call, the first failure ending it: the calling window, the state when the
// row uses it, each argument by key in the row's order, then the main-window check. The values
// are moved out of `args`: a copy of a nested value costs a recursion per level.
std::expected<CommandArgs, CommandError> prepare_call(const CommandRow& row, const AppState* st,
                                                      std::string_view window_label, Json args);

// Matches the call against the table and answers it, hands it to a task, or (unknown name, or a
// row without a body) leaves it unanswered and returns false.
bool invoke_handler(App& app, shell::Call& call);

inline constexpr std::string_view main_label = "main";
std::expected<void, std::string> require_main_window(std::string_view label);

void respond_json(const shell::Reply& reply, const CommandResult& result);
CommandResult to_response(const std::expected<void, std::string>& result);

// "invalid args `key` for command `name`: reason", for records a body reads field by field.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace vorn
