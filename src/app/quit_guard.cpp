/*
 * Two process-wide flags decide whether Quit ends the application or first puts the question to
 * the page.
 */
#include "app/quit_guard.hpp"

#include "ground/app.hpp"
#include "ground/events.hpp"
#include "shell/shell.hpp"

#include <atomic>

namespace vorn {
namespace {

struct QuitGuard {
  std::atomic<bool> unsaved{false};
  std::atomic<bool> asked{false};
};

QuitGuard& quit_guard() {
  static QuitGuard guard;
  return guard;
}

}  // namespace

bool may_quit_now(const App& app) {
  QuitGuard& guard = quit_guard();
  // With nothing unsaved, `asked` stays untouched. Otherwise the exchange sets it and returns its
  // old value, so the first Quit asks and the second passes.
  if (!guard.unsaved.load() || guard.asked.exchange(true)) return true;
  emit(app, "menu", Json("quit"));
  return false;
}

CommandResult set_unsaved_edits(CommandContext& ctx) {
  QuitGuard& guard = quit_guard();
  guard.unsaved.store(ctx.args.boolean("unsaved"));
  guard.asked.store(false);
  return Json(nullptr);
}

CommandResult app_quit(CommandContext& ctx) {
  if (shell::Shell* shell = ctx.app.shell()) shell->quit();
  return Json(nullptr);
}

}  // namespace vorn
