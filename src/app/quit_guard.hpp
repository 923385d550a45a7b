#pragma once
// Quitting while the interface holds edits it has not saved asks the person first, in the page:
// the interface says when it holds some, and Quit (the menu, its key, closing the window) then
// hands the question to it instead of ending. A second Quit while the question is unanswered ends
// the application as before, so a page that cannot answer never keeps it open.
#include "ground/commands.hpp"

namespace vorn {

class App;

// Main thread: whether Quit may end the application now; when not, the page was asked (the
// `menu` event with "quit") and ends it with `app_quit`.
bool may_quit_now(const App& app);

// `unsaved`: whether the interface holds unsaved edits; each report asks again on the next Quit.
CommandResult set_unsaved_edits(CommandContext& ctx);
// The person confirmed quitting in the page.
CommandResult app_quit(CommandContext& ctx);

}  // namespace vorn
