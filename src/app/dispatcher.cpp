/*
 * Takes a call from the interface, finds its row in the command table, checks the call against
 * that row and sends back the result. invoke_handler either runs an inline body on the spot or
 * spawns a coroutine for a task body. Both routes pass through take_arguments and prepare_call
 * before the body runs, and both end in respond_json, whether the call succeeded or was refused.
 */
#include "app/dispatcher.hpp"

#include "core/utf8.hpp"
#include "ground/app.hpp"
#include "ground/runtime.hpp"
#include "shell/shell.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <limits>

namespace vorn {
namespace {

// A value quoted in an error is cut to this many characters: the value may be as large as the
// whole call.
constexpr std::size_t quoted_characters = 40;

// The ellipsis is joined on before the text is dumped, so it lands inside the quotes: 41
// characters come out as the first 40 and the mark, exactly 40 come out whole.
std::string quoted_text(const std::string& text) {
  if (utf8_char_count(text) <= quoted_characters) return dump_compact(Json(text));
  return dump_compact(Json(first_characters(text, quoted_characters) + "\u2026"));
}

// The reader's description of a value, in the words the interface has always received.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump_compact(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump_compact(value) + "`";
    case Json::value_t::string:
      return "string " + quoted_text(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// An unsigned whole number of at most `max`, or the reader's description of why not.
std::expected<void, std::string> check_whole(const Json& value, std::uint64_t max, std::string_view expected) {
  if (!value.is_number_integer()) return std::unexpected(invalid_type(value, expected));  // also unsigned
  // Each number is read through its own type: an unsigned value above the int64 range would turn
  // negative if read as signed, and a signed -1 would turn huge if cast before the test against 0.
  // With the u32 limit, 4294967295 fits, while 4294967296 and -1 are refused.
  const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= max
                                               : value.get<std::int64_t>() >= 0 &&
                                                     static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max;
  if (fits) return {};
  return std::unexpected("invalid value: " + describe(value) + ", expected " + std::string(expected));
}

// Checks one present, non-null value against its kind.
std::expected<Json, std::string> check_kind(ArgKind kind, Json value) {
  // Optional kinds need no null case here, since prepare_call deals with absent and null values
  // first.
  switch (kind) {
    case ArgKind::text:
    case ArgKind::optional_text:
      if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
      return value;
    case ArgKind::boolean:
    case ArgKind::optional_boolean:
      if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
      return value;
    case ArgKind::count:
      if (auto ok = check_whole(value, std::numeric_limits<std::uint32_t>::max(), "u32"); !ok) {
        return std::unexpected(ok.error());
      }
      return value;
    case ArgKind::optional_whole:
      if (auto ok = check_whole(value, std::numeric_limits<std::uint64_t>::max(), "u64"); !ok) {
        return std::unexpected(ok.error());
      }
      return value;
    case ArgKind::record:
    case ArgKind::optional_record:
      if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
      return value;
    case ArgKind::optional_agent:
      if (auto agent = deserialize_agent(value); !agent) return std::unexpected(agent.error());
      return value;
  }
  return std::unexpected("unknown argument kind");
}

bool is_optional(ArgKind kind) {
  return kind == ArgKind::optional_text || kind == ArgKind::optional_boolean || kind == ArgKind::optional_whole ||
         kind == ArgKind::optional_record || kind == ArgKind::optional_agent;
}

// For a row that does not use the state, st is null in the context, so its body must not touch it.
// call.args is spent afterwards, but call.reply is still there for the caller to answer with.
std::expected<CommandContext, CommandError> take_arguments(App& app, const CommandRow& row, shell::Call& call) {
  AppState* st = row.uses_state ? app.state() : nullptr;
  auto args = prepare_call(row, st, call.window_label, std::move(call.args));
  if (!args) return std::unexpected(std::move(args.error()));
  return CommandContext{app, st, row.name, call.window_label, std::move(*args), call.page_account};
}

// body and call are taken by value, so they live in the coroutine's frame until the reply is sent.
// app and row are references and must outlive the task.
boost::asio::awaitable<void> run_task(App& app, const CommandRow& row, TaskBody body, shell::Call call) {
  auto ctx = take_arguments(app, row, call);
  if (!ctx) {
    respond_json(call.reply, std::unexpected(std::move(ctx.error())));
    co_return;
  }
  respond_json(call.reply, co_await body(*ctx));
}

}  // namespace

std::expected<CommandArgs, CommandError> prepare_call(const CommandRow& row, const AppState* st,
                                                      std::string_view window_label, Json args) {
  if (window_label.empty()) return std::unexpected(std::string("the calling web view is not part of a window"));
  if (row.uses_state && !st) {
    return std::unexpected("state not managed for field `st` on command `" + std::string(row.name) + "`");
  }
  CommandArgs taken;
  for (const ArgSpec& arg : row.args) {
    auto found = args.find(arg.key);
    // Null counts as absent for an optional argument alone. For a required one it goes on to
    // check_kind and is refused by type: a null text gives "invalid type: null, expected a
    // string".
    const bool given = found != args.end() && !(is_optional(arg.kind) && found->is_null());
    if (!given) {
      if (is_optional(arg.kind)) {
        // Stored as null rather than skipped, so on success every key of the row has an entry.
        taken.add(arg.key, nullptr);
        continue;
      }
      return std::unexpected(argument_error(
          row.name, arg.key, "command " + std::string(row.name) + " missing required key " + std::string(arg.key)));
    }
    auto checked = check_kind(arg.kind, std::move(*found));
    if (!checked) return std::unexpected(argument_error(row.name, arg.key, checked.error()));
    taken.add(arg.key, std::move(*checked));
  }
  // Checked after the arguments, so a bad argument is reported first, whichever window called. The
  // refusal takes the failure form the row declares.
  if (auto allowed = require_main_window(window_label); !allowed) {
    if (row.fails == Fails::api_error) return std::unexpected(make_api_error(403, allowed.error()));
    return std::unexpected(allowed.error());
  }
  return taken;
}

const CommandRow* find_command(std::string_view name) {
  for (const CommandRow& row : command_table()) {
    if (row.name.size() == name.size() && row.name == name) return &row;
  }
  return nullptr;
}

bool invoke_handler(App& app, shell::Call& call) {
  const CommandRow* row = find_command(call.name);
  if (!row) return false;
  // The body's type and the runs field must agree: a row where they differ falls through both
  // branches and is refused like one without a body.
  if (auto* body = std::get_if<InlineBody>(&row->body); body && row->runs == Runs::inline_main) {
    auto ctx = take_arguments(app, *row, call);
    respond_json(call.reply, ctx ? (*body)(*ctx) : std::unexpected(std::move(ctx.error())));
    return true;
  }
  if (auto* body = std::get_if<TaskBody>(&row->body); body && row->runs == Runs::task) {
    // The call is moved into the coroutine, as the caller's object may be gone before the task
    // ends. True means the call was taken, not that it was answered.
    boost::asio::co_spawn(app.runtime().executor(), run_task(app, *row, *body, std::move(call)),
                          boost::asio::detached);
    return true;
  }
  return false;
}

void respond_json(const shell::Reply& reply, const CommandResult& result) {
  if (result) {
    reply.answer(*result);
    return;
  }
  if (const auto* sentence = std::get_if<std::string>(&result.error())) {
    reply.fail(Json(*sentence));
  } else {
    reply.fail(write_api_error(std::get<ApiError>(result.error())));
  }
}

}  // namespace vorn
