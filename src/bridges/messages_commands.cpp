/*
 * Switches the Messages bridge on and off for the person and reports how it stands. Turning on
 * first finds a starting cursor in the local database, then tells the service, and saves the
 * assistant and cursor last; the bridge loop is woken after that. Turning off goes the other way
 * round, settings before service. On success both answer with the status reply, which joins the
 * saved settings with the state that the loop updates.
 */
#include "bridges/messages_commands.hpp"

#include "account/sign_in.hpp"
#include "bridges/messages_bridge.hpp"
#include "bridges/messages_db.hpp"
#include "bridges/messages_state.hpp"
#include "core/ids.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/blocking_job.hpp"
#include "ground/settings.hpp"

#include <chrono>

namespace vorn {
namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

CommandResult failed(std::string sentence) { return std::unexpected(CommandError(std::move(sentence))); }

boost::asio::awaitable<CommandResult> turn_on(CommandContext& ctx) {
  AppState& st = *ctx.st;
  MessagesShared& shared = *st.messages;
  if (!shared.supported) co_return failed("Messages on your own computer is for the Mac app for now.");
  const auto assistant = ctx.args.optional_text("assistant");
  if (!assistant || !is_safe_id(*assistant)) co_return failed("choose an assistant first");
  if (!shared.home) co_return failed("couldn't find your home folder");
  const auto chat_db = messages_db_path(*shared.home);

  // Reading the database may block, so it runs as a blocking job with its own copy of the path.
  auto find_cursor = [chat_db] { return messages_cursor_task(chat_db, unix_now()); };
  auto cursor = co_await run_blocking_job(ctx.app, find_cursor);
  if (!cursor) co_return failed("the job finding where Messages starts ended early");
  // This read doubles as the permission check: when it fails, neither the service nor the settings
  // have been touched, and the status shows the same sentence as the reply.
  if (!*cursor) {
    const std::string problem = messages_read_error(cursor->error());
    shared.state.with([&](MessagesState& state) {
      state.problem = problem;
      state.can_read = false;
    });
    co_return failed(problem);
  }
  Json body = Json::object();
  body["on"] = true;
  body["device"] = device_name();
  auto told = co_await messages_bridge_request(st, *assistant, "PUT", std::move(body), false);
  if (!told) co_return failed(told.error().detail);
  // A negative cursor becomes 0 first: cast directly, -1 would turn into 18446744073709551615.
  if (auto saved = save_messages_assistant(st, *assistant, static_cast<std::uint64_t>(std::max<std::int64_t>(**cursor, 0)));
      !saved) {
    co_return failed(saved.error());
  }
  shared.state.with([](MessagesState& state) {
    state.can_read = true;
    state.problem.reset();
  });
  // Ends the loop's wait of up to 4 seconds, so the first pass starts with the settings just
  // saved.
  shared.wake.notify();
  co_return messages_status_reply(st);
}

// Off takes effect here first, so the person can always stop the bridge; the service is told
// after, as far as it can be reached.
boost::asio::awaitable<CommandResult> turn_off(CommandContext& ctx) {
  AppState& st = *ctx.st;
  // Taken before the save clears it; afterwards nobody would be left to tell.
  const auto assistant = settings_snapshot(st).messages_assistant;
  auto saved = save_settings(st, [](Settings& s) {
    s.messages_assistant.reset();
    s.messages_cursor.reset();
  });
  // A failed save leaves the status and the service untouched.
  if (!saved) co_return failed(saved.error());
  reset_messages_state(*st.messages);
  if (assistant) {
    Json body = Json::object();
    body["on"] = false;
    (void)co_await messages_bridge_request(st, *assistant, "PUT", std::move(body), false);
  }
  co_return messages_status_reply(st);
}

}  // namespace

Json messages_status_reply(const AppState& st) {
  const Settings settings = settings_snapshot(st);
  const MessagesState state = st.messages->state.copy();
  Json reply = Json::object();
  reply["supported"] = st.messages->supported;
  reply["on"] = settings.messages_assistant.has_value();
  reply["assistant"] = settings.messages_assistant ? Json(*settings.messages_assistant) : Json(nullptr);
  // Null stands for not known yet, apart from false for a read that failed.
  reply["can_read"] = state.can_read ? Json(*state.can_read) : Json(nullptr);
  reply["problem"] = state.problem ? Json(*state.problem) : Json(nullptr);
  reply["last_sync"] = state.last_sync ? Json(*state.last_sync) : Json(nullptr);
  reply["passed_on"] = state.passed_on;
  reply["sent"] = state.sent;
  return reply;
}

CommandResult messages_status(CommandContext& ctx) { return messages_status_reply(*ctx.st); }

boost::asio::awaitable<CommandResult> messages_set(CommandContext& ctx) {
  if (ctx.args.boolean("on")) co_return co_await turn_on(ctx);
  co_return co_await turn_off(ctx);
}

}  // namespace vorn
