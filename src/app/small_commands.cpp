/*
 * Turns each command's arguments into a call on the state, the shell or the desktop's opener, and
 * the outcome into a CommandResult. open_vorn_page and open_link share one path: the address is
 * worked out first, and a refusal comes back as the error before anything is opened. The key
 * commands and the report use the same ollama_key_store, which may be absent: setting a key then
 * fails, clearing one still succeeds, and the report says there is none.
 */
#include "app/small_commands.hpp"

#include "account/stores.hpp"
#include "app/app_context.hpp"
#include "app/links.hpp"
#include "config/app_identity.hpp"
#include "core/utf8.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/desktop.hpp"
#include "ground/settings.hpp"
#include "platform/sandbox.hpp"
#include "shell/shell.hpp"
#include "workspace/session.hpp"

#include <algorithm>

namespace vorn {
namespace {

// Caps what the badge is handed: a count of 1500 is passed on as 999.
constexpr std::uint32_t badge_limit = 999;

constexpr std::string_view automation_pane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";
constexpr std::string_view disk_pane = "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
constexpr std::string_view files_pane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders";

// Checks the shape only: 8 to 512 bytes, each a visible ASCII character. A space (32) fails, and
// so does any byte of a multi-byte UTF-8 character, which as an unsigned char is 128 or more.
bool looks_like_ollama_key(std::string_view key) {
  return key.size() >= 8 && key.size() <= 512 &&
         std::ranges::all_of(key, [](unsigned char c) { return c >= 33 && c <= 126; });
}

CommandResult opened(const std::expected<std::string, std::string>& address) {
  if (!address) return std::unexpected(CommandError(address.error()));
  return to_response(open_in_browser(*address));
}

}  // namespace

boost::asio::awaitable<Json> app_state_reply(AppState& st, const SandboxState& sandbox, bool updater) {
  const Settings settings = settings_snapshot(st);
  // The saved address wins over the built-in one. The sign-in below is looked up at this same
  // address, so "server" and "signed_in" describe one service even if the settings change while
  // the store is being asked.
  const std::string server = settings.server ? *settings.server : built_in_server_url();
  Json reply = Json::object();
  reply["version"] = config::version;
  reply["platform"] = "linux";
  reply["server"] = server;
  reply["default_server"] = built_in_server_url();
  reply["custom_server"] = settings.server.has_value();
  reply["signed_in"] = co_await signed_in_at(st.token_store.get(), server);
  reply["demo"] = settings.demo;
  reply["use_mcp"] = settings.use_mcp;
  reply["default_agent"] = settings.default_agent ? Json(agent_name(*settings.default_agent)) : Json(nullptr);
  // The setting records that the starter was turned off, so the reply turns it round.
  reply["starter"] = !settings.starter_off;
  reply["sandbox"] = sandbox.problem == SandboxProblem::none;
  // Why there is none, for the window to say it and how to fix it.
  reply["sandbox_problem"] = sandbox.problem == SandboxProblem::none
                                 ? Json(nullptr)
                                 : Json{{"kind", sandbox_problem_name(sandbox.problem)}, {"detail", sandbox.detail}};
  // Only whether a key is stored goes into the reply, not the key. Without a store the answer
  // stays false.
  bool ollama_key = false;
  if (st.ollama_key_store) ollama_key = (co_await st.ollama_key_store->get_async()).has_value();
  reply["ollama_key"] = ollama_key;
  reply["ollama_model"] = settings.ollama_model.value_or(std::string(default_ollama_model));
  reply["updater"] = updater;
  reply["schema_version"] = 1;
  co_return reply;
}

boost::asio::awaitable<CommandResult> app_state(CommandContext& ctx) {
  co_return co_await app_state_reply(*ctx.st, sandbox_state(), updater_configured(ctx.app.context()));
}

CommandResult set_badge(CommandContext& ctx) {
  const std::uint32_t count = ctx.args.count("count");
  // The badge layer can be empty; the command then does nothing and still answers null.
  if (const auto& badge = desktop_layers().badge) badge->show(std::min(count, badge_limit));
  return Json(nullptr);
}

CommandResult open_vorn_page(CommandContext& ctx) {
  return opened(vorn_page_address(server_url(*ctx.st), ctx.args.text("path")));
}

CommandResult page_account(CommandContext& ctx) {
  shell::Shell* shell = ctx.app.shell();
  if (!shell) return std::unexpected(std::string("no window to name the account of"));
  // The window comes from the command's context and not from its arguments, so a page cannot name
  // the account of another window.
  auto named = shell->name_page_account(ctx.window_label, ctx.args.text("account"));
  if (!named) return std::unexpected(named.error());
  return Json(nullptr);
}

CommandResult open_link(CommandContext& ctx) { return opened(web_link_to_open(ctx.args.text("url"))); }

boost::asio::awaitable<CommandResult> ollama_key_set(CommandContext& ctx) {
  // Trimmed before the check, since a pasted key with a space or line end around it would
  // otherwise be refused.
  std::string key(trim_unicode_space(ctx.args.text("key")));
  if (!looks_like_ollama_key(key)) {
    co_return std::unexpected(CommandError(std::string("That doesn't look like an Ollama API key")));
  }
  if (!ctx.st->ollama_key_store) co_return std::unexpected(CommandError(std::string("the key store is not available")));
  co_return to_response(co_await ctx.st->ollama_key_store->set_async(std::move(key)));
}

boost::asio::awaitable<CommandResult> ollama_key_clear(CommandContext& ctx) {
  if (ctx.st->ollama_key_store) co_await ctx.st->ollama_key_store->remove_async();
  co_return Json(nullptr);
}

// Neither pane exists on this desktop: the address goes to the opener, whose refusal is the answer.
CommandResult messages_open_settings(CommandContext& ctx) {
  const std::string what = ctx.args.text("what");
  // Letting just these two words through is what allows the choice below to take everything but
  // "automation" as "disk".
  if (what != "automation" && what != "disk") return std::unexpected(CommandError(std::string("no such setting")));
  return to_response(open_in_browser(what == "automation" ? automation_pane : disk_pane));
}

CommandResult computer_files_open_settings(CommandContext&) { return to_response(open_in_browser(files_pane)); }

}  // namespace vorn
