#pragma once
// Connecting one of the person's outside accounts (Google, Microsoft, Slack) to an assistant: the
// provider's sign-in runs in the default browser, brokered by the service, and PKCE proves that
// the `vorn://connected` link that comes back belongs to the round trip started here.
#include "account/account_hooks.hpp"
#include "account/pending.hpp"
#include "core/api_error.hpp"
#include "ground/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vorn {

class App;
struct AppState;

struct ConnectArgs {
  std::string agent_id;
  std::string provider;  // "google", "microsoft" or "slack"
  std::optional<std::string> context_id;
  std::optional<std::string> label;
  std::optional<std::string> login_hint;
};

// Keeps the hand-shake in the pending account connect and opens the service's page in the browser.
boost::asio::awaitable<std::expected<void, ApiError>> connect_start(AppState& st, AccountHooks hooks,
                                                                    ConnectArgs args);

// After the link came back with the right state and a code: the code and the proof go to the
// service, and the outcome reaches the interface as `account-connected` (the service's answer,
// or {"error": sentence}).
boost::asio::awaitable<void> connect_finish_task(AppState& st, PendingSignIn pending, std::string code,
                                                 std::function<void(Json payload)> account_connected);

boost::asio::awaitable<CommandResult> connect_start_command(CommandContext& ctx);

// Starts the finish task on the runtime; nothing happens before the state exists.
void start_connect_finish(App& app, PendingSignIn pending, std::string code);

}  // namespace vorn
