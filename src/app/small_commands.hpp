#pragma once
// The small commands the shell answers itself: the start-of-session report, the page naming its
// account, the launcher badge,
// opening web addresses and the service's pages in the browser, the Ollama key, and the system
// settings the features on this computer point to.
#include "ground/commands.hpp"
#include "platform/sandbox.hpp"

#include <boost/asio/awaitable.hpp>

namespace vorn {

// The start-of-session report, keys in their fixed order. `sandbox` is what the probe found of the
// sandbox agent turns run in on this machine; `updater` whether this build has an update key.
// The keychain is asked on a timer, never on the caller's thread.
boost::asio::awaitable<Json> app_state_reply(AppState& st, const SandboxState& sandbox, bool updater);

boost::asio::awaitable<CommandResult> app_state(CommandContext& ctx);
// The calling document names the account it serves, once (shell/page_account.hpp): from then on it
// is handed what the application keeps for that account, and nothing of another's.
CommandResult page_account(CommandContext& ctx);
CommandResult set_badge(CommandContext& ctx);
CommandResult open_vorn_page(CommandContext& ctx);
CommandResult open_link(CommandContext& ctx);
boost::asio::awaitable<CommandResult> ollama_key_set(CommandContext& ctx);
boost::asio::awaitable<CommandResult> ollama_key_clear(CommandContext& ctx);
CommandResult messages_open_settings(CommandContext& ctx);
CommandResult computer_files_open_settings(CommandContext& ctx);

}  // namespace vorn
