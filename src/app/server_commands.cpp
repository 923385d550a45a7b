/*
 * Changes the service address or the demo setting, then brings the running link in step with the
 * saved settings. Each change is saved before the link is refreshed, and a failed save returns its
 * error without that refresh. The two command functions only read arguments and turn results into
 * responses.
 */
#include "app/server_commands.hpp"

#include "account/access.hpp"
#include "account/boxes.hpp"
#include "account/pending.hpp"
#include "account/sign_out.hpp"
#include "app/server_address.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "link/link_refresh.hpp"

namespace vorn {

boost::asio::awaitable<std::expected<std::string, std::string>> set_server_address(const App& app, AppState& st,
                                                                                   std::optional<std::string> typed) {
  // The address is checked before anything is stopped or changed.
  auto address = normalize_server_address(typed.value_or(""));
  if (!address) co_return std::unexpected(address.error());

  // Work tied to the old address is ended before the new one is stored, and the link is reset
  // before the save and refreshed after it.
  end_pending_refreshes();
  stop_agent_streams(st);
  stop_live_streams(st);
  reset_boxes(*st.boxes);
  clear_pending_sign_ins(st);
  co_await reset_running_link(app);

  auto saved = save_settings(st, [&](Settings& s) {
    // Must compare before the assignment below, or the two would always be equal and the assistant
    // settings would outlive a change of address. Saving the same address again keeps them.
    if (s.server != address->stored) {
      s.mac_files_assistant.reset();
      s.mac_browser_assistant.reset();
    }
    s.server = address->stored;
  });
  if (!saved) co_return std::unexpected(saved.error());

  co_await refresh_running_link(app);
  co_return address->in_use;
}

boost::asio::awaitable<std::expected<void, std::string>> set_demo_mode(const App& app, AppState& st, bool on) {
  auto saved = save_settings(st, [on](Settings& s) { s.demo = on; });
  if (!saved) co_return saved;  // the link is left as it is
  co_await refresh_running_link(app);
  co_return saved;
}

boost::asio::awaitable<CommandResult> settings_set_server(CommandContext& ctx) {
  // A null address is treated as empty text, which selects the built-in service.
  auto in_use = co_await set_server_address(ctx.app, *ctx.st, ctx.args.optional_text("address"));
  if (!in_use) co_return std::unexpected(CommandError(in_use.error()));
  co_return Json(*in_use);
}

boost::asio::awaitable<CommandResult> set_demo(CommandContext& ctx) {
  co_return to_response(co_await set_demo_mode(ctx.app, *ctx.st, ctx.args.boolean("on")));
}

}  // namespace vorn
