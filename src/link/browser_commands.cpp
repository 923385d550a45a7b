/*
 * Carries out the interface's browser commands by keeping three places in step: the service's
 * switch record, the saved settings and the running link. Turning on asks the service first, then
 * saves, then refreshes the link. Turning off resets the link and saves first and tells the
 * service last, so it works while the service is out of reach. A status answer joins a local check
 * with the service's record, which is remembered briefly in the application state. Changes hold
 * the switch lock throughout, while a status request merely tries for it before it repairs a
 * leftover switch.
 */
#include "link/browser_commands.hpp"

#include "account/portal.hpp"
#include "account/portal_url.hpp"
#include "account/stores.hpp"
#include "browserhost/browser_slot.hpp"
#include "browserhost/chromium_front.hpp"
#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"
#include "link/app_link_host.hpp"
#include "link/browser_status.hpp"
#include "link/link_refresh.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds switch_call_limit{15};
// A remembered record younger than this is reused: at 7 seconds it still answers, at 8 the service
// is asked again.
constexpr std::chrono::seconds switch_memory{8};

// The lambda may borrow `st` because this coroutine stays suspended until the blocking pool has
// produced the status.
asio::awaitable<LocalBrowserStatus> status_off_thread(const App& app, AppState& st) {
  co_return co_await asio::co_spawn(
      app.runtime().blocking(), [&]() -> asio::awaitable<LocalBrowserStatus> { co_return browser_status(st); },
      asio::use_awaitable);
}


// Signed out, not allowed or no such assistant: there is nothing left for the service to hear.
bool nothing_to_tell(const ApiError& error) {
  return error.status == 401 || error.status == 403 || error.status == 404;
}

// Turns the feature off at the service for `assistant` when the service says it is on here.
asio::awaitable<std::expected<void, ApiError>> release_browser_switch(AppState& st, const std::string& server,
                                                                       const std::string& assistant) {
  // Asks before switching: the PUT follows only when the record is on and names this device, so a
  // browser that is on at another computer is left alone.
  auto current = co_await computer_browser_call(st, server, assistant, std::nullopt);
  if (!current) {
    if (nothing_to_tell(current.error())) co_return std::expected<void, ApiError>{};
    co_return std::unexpected(current.error());
  }
  auto record = read_device_switch(*current);
  // Status 502 is not among those nothing_to_tell accepts, so turn_off reports an unreadable
  // answer in its notice.
  if (!record) co_return std::unexpected(make_api_error(502, std::string(answer_not_understood)));
  if (record->on && record->this_device) {
    auto off = co_await computer_browser_call(st, server, assistant, false);
    if (!off) co_return std::unexpected(off.error());
  }
  co_return std::expected<void, ApiError>{};
}

asio::awaitable<CommandResult> answer_status(const App& app, AppState& st, std::optional<DeviceSwitch> vorn,
                                             std::optional<std::string> notice) {
  const auto local = co_await status_off_thread(app, st);
  // The settings are read afresh here rather than passed in, so the answer shows what the calling
  // command has just saved.
  co_return browser_status_json(local, settings_snapshot(st), vorn, notice);
}

// Runs with the switch lock held by the caller. The refusals that can be decided on this computer
// come before the PUT, so none of them leaves the service switched on.
asio::awaitable<CommandResult> turn_on(const App& app, AppState& st, const Settings& snapshot,
                                       const std::string& server, std::optional<std::string> assistant) {
  using Failure = std::unexpected<CommandError>;
  if (!assistant || !is_safe_id(*assistant)) co_return Failure(CommandError("Choose an assistant first."));
  if (snapshot.demo) co_return Failure(CommandError("This is the demo. Sign in to Vorn to turn this on."));
  if (!co_await signed_in_at(st.token_store.get(), server)) co_return Failure(CommandError("Sign in to Vorn first."));
  if (snapshot.mac_files_assistant && *snapshot.mac_files_assistant != *assistant)
    co_return Failure(CommandError("Files on this computer is on for another of your assistants. This computer works for one "
                                   "assistant at a time: turn that off first."));
  const auto local = co_await status_off_thread(app, st);
  if (!local.chrome)
    co_return Failure(CommandError(local.others.empty()
                                       ? "Chromium isn't installed on this computer. Install it, then turn this on."
                                       : "Chromium isn't installed. Edge and Brave aren't supported yet."));
  auto answer = co_await computer_browser_call(st, server, *assistant, true);
  if (!answer) co_return Failure(CommandError(switch_error_text(answer.error())));
  auto record = read_device_switch(*answer);
  // A successful call is not enough: the record must be on and name this device before the
  // settings are touched.
  if (!record || !record->on || !record->this_device)
    co_return Failure(CommandError("Vorn didn't turn it on for this computer. Nothing was changed: try again in a moment."));
  auto saved = save_settings(st, [&](Settings& s) { s.mac_browser_assistant = *assistant; });
  if (!saved) {
    // The service already has the browser on here, so a failed save is balanced by switching it
    // off again. The user is told of the save failure, whatever this call returns.
    co_await computer_browser_call(st, server, *assistant, false);
    co_return Failure(CommandError(saved.error()));
  }
  const auto& previous = snapshot.mac_browser_assistant;
  // When A was saved and B is chosen now, the service may still have A on here. A is released
  // after B is saved, and a failure to do so does not fail the command.
  if (previous && *previous != *assistant) co_await release_browser_switch(st, server, *previous);
  co_await refresh_running_link(app);
  co_return co_await answer_status(app, st, record, std::nullopt);
}

asio::awaitable<CommandResult> turn_off(const App& app, AppState& st, const Settings& snapshot,
                                        const std::string& server) {
  co_await reset_running_link(app);
  auto saved = save_settings(st, [](Settings& s) { s.mac_browser_assistant.reset(); });
  if (!saved) co_return std::unexpected(CommandError(saved.error()));
  co_await refresh_running_link(app);
  std::optional<std::string> notice;
  // Uses the snapshot from before the save, because the settings no longer name the assistant that
  // has to be released.
  bool tell_vorn = snapshot.mac_browser_assistant && !snapshot.demo;
  if (tell_vorn) tell_vorn = co_await signed_in_at(st.token_store.get(), server);
  if (tell_vorn) {
    auto released = co_await release_browser_switch(st, server, *snapshot.mac_browser_assistant);
    if (!released && !nothing_to_tell(released.error())) notice = "It's off on this computer. Vorn couldn't be told just now, and will be when it's reachable.";
  }
  // The remembered record may still say on. Dropping it makes the next status ask the service
  // instead of repeating the old answer for up to 8 seconds.
  st.browser_switch.with([](auto& slot) { slot.reset(); });
  co_return co_await answer_status(app, st, std::nullopt, notice);
}

}  // namespace

asio::awaitable<std::expected<Json, ApiError>> computer_browser_call(AppState& st, const std::string& server,
                                                                const std::string& assistant, std::optional<bool> on) {
  // The id becomes part of the request path, so an unusable one is answered with 400 before
  // anything is sent.
  if (!is_safe_id(assistant)) co_return std::unexpected(make_api_error(400, "not an assistant"));
  std::optional<Json> body;
  if (on) body = Json{{"on", *on}};
  auto request = portal_request(st, on ? "PUT" : "GET", "/agents/" + assistant + "/mac-browser", body,
                                switch_call_limit);
  // Commands read the server once and pass it along, so their calls go to the same one even if the
  // setting changes in between.
  request.server = server;
  auto answer = co_await portal_send(std::move(request));
  if (!answer) co_return std::unexpected(answer.error());
  co_return answer_json(answer->content_type, answer->body);
}

asio::awaitable<CommandResult> computer_browser_status_command(CommandContext& ctx) {
  AppState& st = *ctx.st;
  const Settings settings = settings_snapshot(st);
  const std::string server = server_url(st);
  auto asked = ctx.args.optional_text("assistant");
  // An unusable id in the request falls back to the saved assistant instead of failing the status.
  std::optional<std::string> assistant =
      asked && is_safe_id(*asked) ? asked : settings.mac_browser_assistant;
  // Stays empty in the demo, when signed out or when the service fails; the status is then
  // answered from what is known locally.
  std::optional<DeviceSwitch> vorn;
  bool ask_vorn = assistant && !settings.demo && is_safe_id(*assistant);
  if (ask_vorn) ask_vorn = co_await signed_in_at(st.token_store.get(), server);
  if (ask_vorn) {
    const auto now = std::chrono::steady_clock::now();
    auto remembered = st.browser_switch.copy();
    // The record counts for the server and assistant it was fetched for, so a change of either
    // asks anew.
    if (remembered && remembered->server == server && remembered->assistant == *assistant &&
        now - remembered->fetched < switch_memory) {
      vorn = remembered->record;
    } else if (auto answer = co_await computer_browser_call(st, server, *assistant, std::nullopt)) {
      vorn = read_device_switch(*answer);
      if (vorn)
        st.browser_switch.with([&](auto& slot) {
          slot = std::make_shared<const BrowserSwitchRecord>(BrowserSwitchRecord{server, *assistant, now, *vorn});
        });
    }
    // Repair: the service still has the browser on here while the settings say otherwise.
    if (auto held = st.switch_lock.try_lock(); held && vorn && vorn->on && vorn->this_device &&
                                                 settings.mac_browser_assistant != assistant) {
      // Reached when the request names an assistant other than the saved one. After a turn-off the
      // service did not hear, for example, the settings hold none, the request still names A, and
      // the service has A on here.
      if (auto off = co_await computer_browser_call(st, server, *assistant, false)) {
        st.browser_switch.with([](auto& slot) { slot.reset(); });
        if (auto record = read_device_switch(*off)) vorn = record;
      }
    }
  }
  co_return co_await answer_status(ctx.app, st, vorn, std::nullopt);
}

asio::awaitable<CommandResult> computer_browser_set_command(CommandContext& ctx) {
  AppState& st = *ctx.st;
  // The lock is held across the awaits of the whole command, so two changes cannot interleave. A
  // cancelled wait arrives as an error value, not as an exception.
  auto [error, held] = co_await st.switch_lock.async_lock(asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(CommandError(std::string("cancelled")));
  // Read after the lock is taken, so it includes the result of the change that held the lock
  // before.
  const Settings snapshot = settings_snapshot(st);
  const std::string server = server_url(st);
  if (ctx.args.boolean("on")) co_return co_await turn_on(ctx.app, st, snapshot, server, ctx.args.optional_text("assistant"));
  co_return co_await turn_off(ctx.app, st, snapshot, server);
}

// A malformed id is an error, but having nothing to raise is a plain false: no link, no session,
// another session's id, or a browser still being launched.
CommandResult computer_browser_front_command(CommandContext& ctx) {
  auto session = ctx.args.optional_text("session");
  if (session && !is_browser_id(*session)) return std::unexpected(CommandError("no such browser"));
  auto parts = current_link(*ctx.st);
  if (!parts) return Json(false);
  auto running = parts->host->browser->slot.copy();
  if (!running || (session && *session != running->id)) return Json(false);
  // A launch holds the child slot; the window cannot be there yet, and the main thread must not wait.
  std::unique_lock child(running->child.lock, std::try_to_lock);
  if (!child.owns_lock() || !running->child.chrome) return Json(false);
  // The pointer is copied so that the child slot is free again before the window is raised.
  auto chrome = running->child.chrome;
  child.unlock();
  return Json(bring_to_front(*chrome));
}

}  // namespace vorn
