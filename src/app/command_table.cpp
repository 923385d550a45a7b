/*
 * Binds each command name to its argument list, its way of running, its failure form and the
 * function that does the work, in one constant array. command_table() hands that array out;
 * build_app_context takes the names from it for the permission model, so adding a row changes that
 * model's input too. The argument lists are named arrays because a row holds only a span onto its
 * list, and their static storage keeps that span valid. The order of the rows carries no meaning
 * for the permission model, which gets the names sorted.
 */
#include "account/apps.hpp"
#include "account/auth_commands.hpp"
#include "account/box_calls.hpp"
#include "account/box_streams.hpp"
#include "account/box_terminals.hpp"
#include "account/boxes.hpp"
#include "account/connect.hpp"
#include "account/password.hpp"
#include "account/portal_commands.hpp"
#include "account/publish.hpp"
#include "account/streams.hpp"
#include "app/dispatcher.hpp"
#include "app/folder_commands.hpp"
#include "app/folder_pick.hpp"
#include "app/page_frame.hpp"
#include "app/quit_guard.hpp"
#include "app/server_commands.hpp"
#include "app/small_commands.hpp"
#include "app/updates.hpp"
#include "app/window_picture.hpp"
#include "link/files_commands.hpp"
#include "bridges/messages_commands.hpp"
#include "link/browser_commands.hpp"
#include "link/notes.hpp"
#include "workspace/agent_commands.hpp"
#include "workspace/claude_session_commands.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/preview.hpp"
#include "workspace/session.hpp"
#include "workspace/terminal.hpp"

namespace vorn {
namespace {

using enum ArgKind;

// The parameter type does the work: a coroutine passed here does not compile, and the resulting
// variant holds its InlineBody alternative.
constexpr CommandBody inline_body(InlineBody body) { return body; }
// Accepts just functions that return an awaitable, giving the variant's index 2. Index 1 is the
// inline kind, and index 0, monostate, is a row without a body.
constexpr CommandBody task_body(TaskBody body) { return body; }

// Stands in for an argument list in rows that take nothing, since C++ has no arrays of length
// zero.
constexpr std::span<const ArgSpec> none{};

// The key is both the name in the call's JSON and the name a body passes to the CommandArgs
// getters, so renaming one here means renaming it in the body and the interface as well.
constexpr ArgSpec set_demo_args[] = {{"on", boolean}};
constexpr ArgSpec settings_set_server_args[] = {{"address", optional_text}};
// Each getter returns an optional, so a body can tell false from not given: `{"useMcp": false}`
// supplies one value and leaves the other two unset.
constexpr ArgSpec settings_set_options_args[] = {{"useMcp", optional_boolean}, {"defaultAgent", optional_agent}, {"starter", optional_boolean}};
constexpr ArgSpec folder_forget_args[] = {{"folderId", text}};
// The rows for this list and the next three do not use the state, so their bodies may find `st`
// null and must not follow it.
constexpr ArgSpec page_frame_live_args[] = {{"live", boolean}};
constexpr ArgSpec page_account_args[] = {{"account", text}};
// The upper bound of this kind is what std::uint32_t holds: 4,294,967,295 passes, while
// 4,294,967,296, -1 and 2.5 are refused.
constexpr ArgSpec set_badge_args[] = {{"count", count}};
constexpr ArgSpec set_unsaved_edits_args[] = {{"unsaved", boolean}};
constexpr ArgSpec open_vorn_page_args[] = {{"path", text}};
// Runs without the state, unlike `open_vorn_page`, so the two rows cannot swap bodies without a
// look at that flag.
constexpr ArgSpec open_link_args[] = {{"url", text}};
constexpr ArgSpec ollama_key_set_args[] = {{"key", text}};
// Arguments are checked in the order listed and the first failure ends the call, so an empty
// object fails on `email` and says nothing of `password`. `code` may be left out.
constexpr ArgSpec auth_sign_in_args[] = {{"email", text}, {"password", text}, {"code", optional_text}};
constexpr ArgSpec auth_sso_start_args[] = {{"provider", text}, {"email", optional_text}};
// The start of single sign-on runs inline, but finishing it is a task, whose body can suspend
// while it waits.
constexpr ArgSpec auth_sso_finish_args[] = {{"code", text}};
// The one key is optional, so a call with an empty object passes the argument check.
constexpr ArgSpec auth_enroll_setup_args[] = {{"email", optional_text}};
constexpr ArgSpec auth_enroll_finish_args[] = {{"code", text}, {"email", optional_text}};
// This row and `account_2fa_enable` fail with an error record, whereas the `auth_` rows fail with
// a sentence; the caller has to read the two differently.
constexpr ArgSpec account_password_args[] = {{"current", text}, {"new", text}};
constexpr ArgSpec account_2fa_enable_args[] = {{"code", text}};
// A record is checked for presence only: `{"req": 5}` gets through, and the body must verify the
// fields itself. argument_error words such a failure in the same form for every command.
constexpr ArgSpec portal_api_args[] = {{"req", record}};
constexpr ArgSpec portal_blob_args[] = {{"path", text}};
constexpr ArgSpec portal_upload_args[] = {{"req", record}};
constexpr ArgSpec tutorial_file_args[] = {{"name", text}};
// Saving and viewing take the same keys but have separate lists, so one can gain an argument
// without changing the other.
constexpr ArgSpec portal_save_args[] = {{"path", text}, {"name", text}};
constexpr ArgSpec portal_view_args[] = {{"path", text}, {"name", text}};
constexpr ArgSpec events_open_args[] = {{"agentId", text}};
constexpr ArgSpec events_close_args[] = {{"agentId", text}};
constexpr ArgSpec browser_live_open_args[] = {{"agentId", text}, {"sid", text}};
// Opening takes an agent and a `sid`, closing the `sid` alone, so the close body has to find its
// stream without knowing the agent.
constexpr ArgSpec browser_live_close_args[] = {{"sid", text}};
// Two keys are required and three optional, so `agentId` and `provider` make a complete call.
constexpr ArgSpec connect_start_args[] = {{"agentId", text}, {"provider", text}, {"contextId", optional_text}, {"label", optional_text}, {"loginHint", optional_text}};
// The request sits one level down, as `{"args": {...}}`. Only the outer key is checked here;
// fields placed beside it are not part of this list.
constexpr ArgSpec publish_args[] = {{"args", record}};
constexpr ArgSpec app_delete_args[] = {{"id", text}};
// `pid` is text throughout the box commands, so a JSON number such as 7 is refused before the body
// runs.
constexpr ArgSpec box_connect_args[] = {{"pid", text}};
// `timeoutMs` is read as an optional 64-bit value, so its range is wider than that of a count. A
// given 0 stays distinct from no value, and the body must handle both.
constexpr ArgSpec box_call_args[] = {{"pid", text}, {"req", record}, {"timeoutMs", optional_whole}};
constexpr ArgSpec box_events_open_args[] = {{"pid", text}};
constexpr ArgSpec box_events_close_args[] = {{"pid", text}};
constexpr ArgSpec box_preview_open_args[] = {{"pid", text}};
constexpr ArgSpec box_leave_args[] = {{"pid", text}};
constexpr ArgSpec box_pty_open_args[] = {{"pid", text}};
// Input and close name a terminal by `termId` and carry no `pid`, so the bodies must get from the
// terminal to its box themselves.
constexpr ArgSpec box_pty_input_args[] = {{"termId", text}, {"data", text}};
constexpr ArgSpec box_pty_close_args[] = {{"termId", text}};
// Another nested record: the body, not this list, decides which fields a session needs.
constexpr ArgSpec session_start_args[] = {{"args", record}};
constexpr ArgSpec session_stop_args[] = {{"sessionId", text}};
constexpr ArgSpec claude_sessions_list_args[] = {{"folderId", text}};
constexpr ArgSpec claude_session_load_args[] = {{"folderId", text}, {"id", text}};
// The kind check proves only that both values are text. Finding the folder for the id and judging
// the path within it are left to the body.
constexpr ArgSpec fs_tree_args[] = {{"folderId", text}, {"path", text}};
constexpr ArgSpec fs_read_args[] = {{"folderId", text}, {"path", text}};
// Leaving out `base` and sending null look the same to the body, while an empty string counts as
// given. `inPlace` likewise keeps false apart from not given.
constexpr ArgSpec fs_write_args[] = {{"folderId", text}, {"path", text}, {"text", text}, {"base", optional_text}, {"inPlace", optional_boolean}};
constexpr ArgSpec terminal_run_args[] = {{"folderId", text}, {"command", text}};
// Running is keyed by folder and is a task; stopping is keyed by terminal and runs inline.
constexpr ArgSpec terminal_stop_args[] = {{"termId", text}};
// Start and stop share `folderId` as their key; `path` matters to the start alone and may be
// missing.
constexpr ArgSpec preview_start_args[] = {{"folderId", text}, {"path", optional_text}};
constexpr ArgSpec preview_stop_args[] = {{"folderId", text}};
// The record getter returns JSON null when `approval` is not given, so the body tests for null
// instead of an empty optional. `open` is text, not a boolean.
constexpr ArgSpec notify_args[] = {{"title", text}, {"body", text}, {"approval", optional_record}, {"open", optional_text}};
// The `computer_browser_` and `computer_files_` lists belong to rows whose commands begin with
// `mac_browser_` and `mac_files_`. Search for both spellings before renaming either.
constexpr ArgSpec computer_browser_status_args[] = {{"assistant", optional_text}};
// `on` must be sent even when switching off, since a missing boolean is a failure and does not
// read as false.
constexpr ArgSpec computer_browser_set_args[] = {{"on", boolean}, {"assistant", optional_text}};
constexpr ArgSpec computer_browser_front_args[] = {{"session", optional_text}};
constexpr ArgSpec computer_files_status_args[] = {{"assistant", optional_text}};
constexpr ArgSpec computer_files_set_args[] = {{"on", boolean}, {"assistant", optional_text}};
// A call without a suggestion is valid here, while removing a folder requires its id.
constexpr ArgSpec computer_files_add_folder_args[] = {{"suggested", optional_text}};
constexpr ArgSpec computer_files_remove_folder_args[] = {{"folderId", text}};
constexpr ArgSpec messages_set_args[] = {{"on", boolean}, {"assistant", optional_text}};
// Takes a required `what`, unlike `mac_files_open_settings`, which takes no arguments; neither row
// uses the state.
constexpr ArgSpec messages_open_settings_args[] = {{"what", text}};

// Has to agree with the helper at the end of the same row: inline_main with inline_body, task with
// task_body. The two are independent fields, so a mismatch would still compile.
constexpr auto inline_main = Runs::inline_main;
constexpr auto task = Runs::task;
// Chooses the failure form a row promises to the interface. CommandError can hold either form, so
// the compiler does not hold a body to its row's choice.
constexpr auto sentence = Fails::sentence;
constexpr auto api_error = Fails::api_error;

// name, uses the state, arguments in the order they are taken, runs, fails, body.
const CommandRow table[] = {
    {"app_state", true, none, task, sentence, task_body(app_state)},
    {"set_demo", true, set_demo_args, task, sentence, task_body(set_demo)},
    {"settings_set_server", true, settings_set_server_args, task, sentence, task_body(settings_set_server)},
    {"settings_set_options", true, settings_set_options_args, inline_main, sentence, inline_body(settings_set_options)},
    {"folders_list", true, none, inline_main, sentence, inline_body(folders_list)},
    {"folder_pick", true, none, task, sentence, task_body(folder_pick)},
    {"folder_forget", true, folder_forget_args, inline_main, sentence, inline_body(folder_forget)},
    {"page_frame_live", false, page_frame_live_args, inline_main, sentence, inline_body(page_frame_live)},
    {"page_account", false, page_account_args, inline_main, sentence, inline_body(page_account)},
    {"set_badge", false, set_badge_args, inline_main, sentence, inline_body(set_badge)},
    {"set_unsaved_edits", false, set_unsaved_edits_args, inline_main, sentence, inline_body(set_unsaved_edits)},
    {"app_quit", false, none, inline_main, sentence, inline_body(app_quit)},
    {"open_vorn_page", true, open_vorn_page_args, inline_main, sentence, inline_body(open_vorn_page)},
    {"open_link", false, open_link_args, inline_main, sentence, inline_body(open_link)},
    {"ollama_key_set", true, ollama_key_set_args, task, sentence, task_body(ollama_key_set)},
    {"ollama_key_clear", true, none, task, sentence, task_body(ollama_key_clear)},
    {"feedback_snapshot", false, none, task, sentence, task_body(feedback_snapshot)},
    {"update_check", false, none, task, sentence, task_body(update_check)},
    {"update_install", true, none, task, sentence, task_body(update_install)},
    {"auth_sign_in", true, auth_sign_in_args, task, sentence, task_body(auth_sign_in_command)},
    {"auth_sso_start", true, auth_sso_start_args, inline_main, sentence, inline_body(auth_sso_start_command)},
    {"auth_sso_finish", true, auth_sso_finish_args, task, sentence, task_body(auth_sso_finish_command)},
    {"auth_enroll_setup", true, auth_enroll_setup_args, task, sentence, task_body(auth_enroll_setup_command)},
    {"auth_enroll_finish", true, auth_enroll_finish_args, task, sentence, task_body(auth_enroll_finish_command)},
    {"auth_sign_out", true, none, task, sentence, task_body(auth_sign_out_command)},
    {"account_password", true, account_password_args, task, api_error, task_body(account_password_command)},
    {"account_2fa_enable", true, account_2fa_enable_args, task, api_error, task_body(account_2fa_enable_command)},
    {"portal_api", true, portal_api_args, task, api_error, task_body(portal_api_command)},
    {"portal_blob", true, portal_blob_args, task, api_error, task_body(portal_blob_command)},
    {"portal_upload", true, portal_upload_args, task, api_error, task_body(portal_upload_command)},
    {"tutorial_file", true, tutorial_file_args, task, api_error, task_body(tutorial_file_command)},
    {"portal_save", true, portal_save_args, task, api_error, task_body(portal_save_command)},
    {"portal_view", true, portal_view_args, task, api_error, task_body(portal_view_command)},
    {"events_open", true, events_open_args, inline_main, sentence, inline_body(events_open_command)},
    {"events_close", true, events_close_args, inline_main, sentence, inline_body(events_close_command)},
    {"browser_live_open", true, browser_live_open_args, inline_main, sentence, inline_body(browser_live_open_command)},
    {"browser_live_close", true, browser_live_close_args, inline_main, sentence, inline_body(browser_live_close_command)},
    {"connect_start", true, connect_start_args, task, api_error, task_body(connect_start_command)},
    {"publish", true, publish_args, task, sentence, task_body(publish_command)},
    {"publish_unavailable", true, none, task, sentence, task_body(publish_unavailable_command)},
    {"apps_list", true, none, task, sentence, task_body(apps_list_command)},
    {"app_delete", true, app_delete_args, task, sentence, task_body(app_delete_command)},
    {"box_connect", true, box_connect_args, task, api_error, task_body(box_connect_command)},
    {"box_call", true, box_call_args, task, api_error, task_body(box_call_command)},
    {"box_events_open", true, box_events_open_args, inline_main, sentence, inline_body(box_events_open_command)},
    {"box_events_close", true, box_events_close_args, inline_main, sentence, inline_body(box_events_close_command)},
    {"box_preview_open", true, box_preview_open_args, task, api_error, task_body(box_preview_open_command)},
    {"box_leave", true, box_leave_args, inline_main, sentence, inline_body(box_leave_command)},
    {"box_pty_open", true, box_pty_open_args, task, api_error, task_body(box_pty_open_command)},
    {"box_pty_input", true, box_pty_input_args, inline_main, sentence, inline_body(box_pty_input_command)},
    {"box_pty_close", true, box_pty_close_args, inline_main, sentence, inline_body(box_pty_close_command)},
    {"agents_detect", false, none, task, sentence, task_body(agents_detect_command)},
    {"session_start", true, session_start_args, task, sentence, task_body(session_start_command)},
    {"session_stop", true, session_stop_args, inline_main, sentence, inline_body(session_stop_command)},
    {"claude_sessions_list", true, claude_sessions_list_args, task, sentence, task_body(claude_sessions_list_command)},
    {"claude_session_load", true, claude_session_load_args, task, sentence, task_body(claude_session_load_command)},
    {"fs_tree", true, fs_tree_args, task, sentence, task_body(fs_tree)},
    {"fs_read", true, fs_read_args, task, sentence, task_body(fs_read)},
    {"fs_write", true, fs_write_args, task, sentence, task_body(fs_write)},
    {"terminal_run", true, terminal_run_args, task, sentence, task_body(terminal_run)},
    {"terminal_stop", true, terminal_stop_args, inline_main, sentence, inline_body(terminal_stop)},
    {"terminal_list", true, none, inline_main, sentence, inline_body(terminal_list)},
    {"preview_start", true, preview_start_args, inline_main, sentence, inline_body(preview_start)},
    {"preview_stop", true, preview_stop_args, inline_main, sentence, inline_body(preview_stop)},
    {"notify", true, notify_args, task, sentence, task_body(notify_command)},
    {"mac_browser_status", true, computer_browser_status_args, task, sentence, task_body(computer_browser_status_command)},
    {"mac_browser_set", true, computer_browser_set_args, task, sentence, task_body(computer_browser_set_command)},
    {"mac_browser_front", true, computer_browser_front_args, inline_main, sentence, inline_body(computer_browser_front_command)},
    {"mac_files_status", true, computer_files_status_args, task, sentence, task_body(computer_files_status)},
    {"mac_files_set", true, computer_files_set_args, task, sentence, task_body(computer_files_set)},
    {"mac_files_add_folder", true, computer_files_add_folder_args, task, sentence, task_body(computer_files_add_folder)},
    {"mac_files_remove_folder", true, computer_files_remove_folder_args, task, sentence, task_body(computer_files_remove_folder)},
    {"mac_files_open_settings", false, none, inline_main, sentence, inline_body(computer_files_open_settings)},
    {"messages_status", true, none, inline_main, sentence, inline_body(messages_status)},
    {"messages_set", true, messages_set_args, task, sentence, task_body(messages_set)},
    {"messages_open_settings", false, messages_open_settings_args, inline_main, sentence, inline_body(messages_open_settings)},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count changed here.
std::span<const CommandRow> command_table() { return table; }

}  // namespace vorn
