/*
 * Turns the interface's portal commands into calls on the service and their results into command
 * results. A handler reads its arguments from the context, awaits the function that does the work,
 * and passes the outcome through one shared converter. Request and upload records are parsed
 * first, so a malformed one ends as an argument error before anything is sent. Handlers are
 * coroutines holding the context by reference, so the caller must keep it alive until the awaited
 * result arrives.
 */
#include "account/portal_commands.hpp"

#include "account/auth_commands.hpp"
#include "account/portal.hpp"
#include "account/portal_save_view.hpp"
#include "ground/app.hpp"
#include "ground/desktop.hpp"
#include "ground/dialog_answer.hpp"
#include "shell/shell.hpp"

namespace vorn {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

template <class T>
CommandResult answer(std::expected<T, ApiError> result) {
  // The error is moved out whole, so its status and sentence reach the interface unchanged.
  if (!result) return std::unexpected(CommandError(std::move(result.error())));
  return Json(std::move(*result));
}

CommandResult argument_failure(const CommandContext& ctx, const std::string& reason) {
  return std::unexpected(CommandError(argument_error(ctx.command, "req", reason)));
}

// The save dialog attached to the calling window.
AskSavePlace save_dialog(CommandContext& ctx) {
  // Picker and view are looked up now and captured by value, because the returned callable runs
  // only after the download, when this function has long returned.
  auto dialogs = desktop_layers().folder_picker;
  void* view = ctx.app.shell() ? ctx.app.shell()->web_view(ctx.window_label) : nullptr;
  return [dialogs, view](std::string suggested) -> asio::awaitable<std::optional<FolderChoice>> {
    // Without a picker the answer is empty, which portal_save reports as a closed dialog, not as a
    // cancellation.
    if (!dialogs) co_return std::nullopt;
    DialogShow show = [dialogs, view, suggested](std::function<void(FolderChoice)> done) {
      dialogs->save(view, suggested, std::move(done));
    };
    co_return co_await dialog_answer(std::move(show));
  };
}

}  // namespace

asio::awaitable<PortalOutcome> portal_api(AppState& st, AccountHooks hooks, ApiReq req) {
  auto limit = portal_time_limit(req.timeout_ms, 30s);
  auto sent = co_await portal_call(portal_request(st, std::move(req.method), std::move(req.path), std::move(req.body), limit));
  if (!sent) {
    // Awaited before the error is returned, so the account state is settled by the time the caller
    // sees the failure.
    co_await check_signed_out(st, hooks, sent.error().status);
    co_return std::unexpected(sent.error());
  }
  co_return answer_json(sent->content_type, sent->body);
}

asio::awaitable<CommandResult> portal_api_command(CommandContext& ctx) {
  auto req = read_api_req(ctx.args.record("req"));
  if (!req) co_return argument_failure(ctx, req.error());
  co_return answer(co_await portal_api(*ctx.st, app_account_hooks(ctx.app), std::move(*req)));
}

asio::awaitable<CommandResult> portal_upload_command(CommandContext& ctx) {
  auto req = read_upload_req(ctx.args.record("req"));
  if (!req) co_return argument_failure(ctx, req.error());
  co_return answer(co_await portal_upload(*ctx.st, app_account_hooks(ctx.app), std::move(*req)));
}

asio::awaitable<CommandResult> portal_blob_command(CommandContext& ctx) {
  co_return answer(co_await portal_blob(*ctx.st, ctx.args.text("path")));
}

asio::awaitable<CommandResult> tutorial_file_command(CommandContext& ctx) {
  co_return answer(co_await tutorial_file(*ctx.st, ctx.args.text("name")));
}

asio::awaitable<CommandResult> portal_save_command(CommandContext& ctx) {
  co_return answer(co_await portal_save(*ctx.st, ctx.args.text("path"), ctx.args.text("name"), save_dialog(ctx)));
}

asio::awaitable<CommandResult> portal_view_command(CommandContext& ctx) {
  auto opener = desktop_layers().opener;
  // Checked first because portal_view takes the opener by reference and could not be given a null
  // one.
  if (!opener) co_return std::unexpected(CommandError(make_api_error(0, "Vorn couldn't open the file")));
  co_return answer(co_await portal_view(*ctx.st, ctx.args.text("path"), ctx.args.text("name"), *opener));
}

}  // namespace vorn
