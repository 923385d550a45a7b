/*
 * Looks for a newer release and installs it in place of the running program. Both commands go
 * through check(), which builds the updater's configuration afresh and asks for an offer, so an
 * installation does not rely on an earlier status answer. Installing goes strictly in order:
 * check, download, install, stop running work, restart; a failure in the first three returns with
 * the work still running.
 */
#include "app/updates.hpp"

#include "app/app_context.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/runtime.hpp"
#include "link/link_refresh.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {
namespace {

const std::string not_set_up = "updates aren't set up in this build";

// The updater and its check, shared by both commands; nothing offered is an empty optional.
boost::asio::awaitable<std::expected<std::pair<UpdaterConfig, std::optional<UpdateOffer>>, std::string>> check(
    const App& app, HttpClient& client) {
  auto config = build_updater(app);
  if (!config) co_return std::unexpected(config.error());
  auto offer = co_await check_for_update(client, *config);
  if (!offer) co_return std::unexpected(offer.error());
  // The configuration travels with the offer because the download needs both.
  co_return std::pair{std::move(*config), std::move(*offer)};
}

}  // namespace

std::expected<UpdaterConfig, std::string> build_updater(const App& app) {
  const AppContext& context = app.context();
  auto settings = context.plugins.find("updater");
  if (settings == context.plugins.end()) return std::unexpected(not_set_up);
  return make_updater_config(*settings, context.version);
}

boost::asio::awaitable<std::expected<Json, std::string>> check_update_status(const App& app, HttpClient& client) {
  // A build without an updater is a normal answer here, while install_update treats it as an
  // error.
  if (!updater_configured(app.context())) co_return Json{{"configured", false}};
  auto checked = co_await check(app, client);
  if (!checked) co_return std::unexpected(checked.error());
  const auto& offer = checked->second;
  if (!offer) co_return Json{{"configured", true}, {"available", false}};
  co_return Json{{"configured", true},
                 {"available", true},
                 {"version", offer->version},
                 {"notes", offer->notes ? Json(*offer->notes) : Json(nullptr)}};
}

boost::asio::awaitable<std::expected<void, std::string>> install_update(const App& app, AppState& st,
                                                                        const std::filesystem::path& target) {
  if (!updater_configured(app.context())) co_return std::unexpected(not_set_up);
  auto checked = co_await check(app, *st.client);
  if (!checked) co_return std::unexpected(checked.error());
  const auto& [config, offer] = *checked;
  // Nothing newer counts as success: nothing is downloaded, stopped or restarted.
  if (!offer) co_return std::expected<void, std::string>{};

  auto program = co_await download_release(*st.client, config, *offer);
  if (!program) co_return std::unexpected(program.error());
  std::expected<void, std::string> installed;
  try {
    // Replacing the file is blocking work, so it runs on the blocking pool. The lambda may capture
    // by reference because this coroutine stays suspended, with `target` and `program` alive,
    // until the spawned one has finished.
    installed = co_await boost::asio::co_spawn(
        app.runtime().blocking(),
        [&]() -> boost::asio::awaitable<std::expected<void, std::string>> {
          co_return install_executable(target, *program);
        },
        boost::asio::use_awaitable);
  } catch (const std::exception& cancelled) {
    co_return std::unexpected(std::string(cancelled.what()));
  }
  if (!installed) co_return installed;

  // The new program is in place: only now is the user's running work stopped.
  const ExitStops& stops = app.exit_stops();
  // Either stop may be unset, in which case there is nothing to call for it.
  if (stops.stop_all_sessions) stops.stop_all_sessions(st);
  if (stops.stop_all_terminals) stops.stop_all_terminals(st);
  co_await reset_running_link(app);
  // A restart that works does not come back, so reaching the return means it failed, and its
  // sentence is the error. By then the new program is installed and the work already stopped.
  co_return std::unexpected(restart_as(target));
}

boost::asio::awaitable<CommandResult> update_check(CommandContext& ctx) {
  // The state can still be missing this early, so it is checked before its client is used.
  AppState* st = ctx.app.state();
  if (!st) co_return std::unexpected(CommandError(std::string("the application is still starting")));
  auto status = co_await check_update_status(ctx.app, *st->client);
  if (!status) co_return std::unexpected(CommandError(status.error()));
  co_return std::move(*status);
}

boost::asio::awaitable<CommandResult> update_install(CommandContext& ctx) {
  // The file to replace is the one this process runs from; if it cannot be found, nothing is
  // checked or downloaded.
  auto target = running_executable();
  if (!target) co_return std::unexpected(CommandError(target.error()));
  co_return to_response(co_await install_update(ctx.app, *ctx.st, *target));
}

}  // namespace vorn
