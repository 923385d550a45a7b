#pragma once
// The command dispatcher: the one table of the 72 commands the interface may call (name,
// arguments by key and kind, inline or task, failure kind, body). A subsystem adds its command by
// putting its body into that command's row in command_table.cpp; a row without a body is refused
// like an unknown name.
#include "ground/commands.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>

namespace vorn {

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

void respond_json(const shell::Reply& reply, const CommandResult& result);

}  // namespace vorn
