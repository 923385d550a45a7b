/*
 * Carries out the panel's commands for letting an assistant search chosen folders: report the
 * status, turn the feature on or off, add a folder, remove one. The feature is recorded twice, in
 * this computer's settings and as a switch at the service, and much of the code keeps the two in
 * step. Turning on asks the service first and saves afterwards; turning off saves first and tells
 * the service afterwards. A completed change syncs the files configuration, clears the cached
 * switch, emits an event and answers with the status built by files_status_local. Looks at
 * suggested or picked folders run as outside tasks with a bounded wait, so a mount that stopped
 * answering can't hold up a command.
 */
#include "link/files_commands.hpp"

#include "account/portal.hpp"
#include "account/stores.hpp"
#include "bridges/files_ops.hpp"
#include "bridges/files_rules.hpp"
#include "bridges/files_waits.hpp"
#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "core/utf8.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/desktop.hpp"
#include "ground/dialog_answer.hpp"
#include "ground/events.hpp"
#include "ground/paths.hpp"
#include "ground/runtime.hpp"
#include "link/link_refresh.hpp"
#include "link/link_services.hpp"
#include "core/problem.hpp"
#include "platform/folder_picker.hpp"
#include "platform/folder_waits.hpp"
#include "shell/shell.hpp"
#include "workspace/folder_path.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>

#include <sys/stat.h>

namespace vorn {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using SwitchAnswer = std::expected<Json, ApiError>;

// The age test is strict, so an entry exactly 8 seconds old is already stale.
constexpr auto cache_life = std::chrono::seconds(8);
// The order matters: suggested_folders matches its results to these names by index. The spelling
// matters too, as each name is joined to the home folder as it stands.
constexpr std::array<std::string_view, 3> suggested_names{"Documents", "Desktop", "Downloads"};
constexpr std::string_view other_assistant_text =
    "The browser on this computer is on for another of your assistants. This computer works for one assistant at a time: turn the "
    "browser off for that one first, or turn it on for this one.";

CommandResult fail(std::string sentence) { return std::unexpected(CommandError(std::move(sentence))); }

asio::awaitable<bool> signed_in(const AppState& st) { co_return co_await signed_in_at(st.token_store.get(), server_url(st)); }

// GET, or PUT with `on` and `folders`, on the assistant's Files switch.
asio::awaitable<SwitchAnswer> files_switch_request(AppState& st, const std::string& assistant,
                                                   std::optional<std::pair<bool, std::size_t>> change) {
  // The id becomes part of the request path, so one that isn't safe is refused here with a 400 of
  // our own and no request is sent.
  if (!is_safe_id(assistant)) co_return std::unexpected(make_api_error(400, "not an assistant"));
  // An empty body goes with GET; only a change fills it and makes the request a PUT.
  std::optional<Json> body;
  if (change) {
    body = Json::object();
    (*body)["on"] = change->first;
    (*body)["folders"] = change->second;
  }
  auto answer = co_await portal_send(portal_request(st, change ? "PUT" : "GET", "/agents/" + assistant + "/mac-files",
                                                    PortalBody(std::move(body)), std::chrono::seconds(15)));
  if (!answer) co_return std::unexpected(answer.error());
  co_return answer_json(answer->content_type, answer->body);
}

// A failed request and an answer that can't be understood both give nothing, which callers treat
// as "not known" rather than "off".
std::optional<FilesSwitch> switch_from(const SwitchAnswer& answer) {
  return answer ? read_files_switch(*answer) : std::nullopt;
}

Json switch_json(const FilesSwitch& s) {
  Json out = Json::object();
  out["on"] = s.on;
  out["device"] = s.device ? Json(*s.device) : Json(nullptr);
  out["this_device"] = s.this_device;
  out["connected"] = s.connected;
  out["folders"] = s.folders;
  return out;
}

// Called after changes so that the next status asks the service instead of showing the earlier
// answer for the rest of its 8 seconds.
void clear_switch_cache(AppState& st) { st.files->last_switch.with([](auto& entry) { entry.reset(); }); }

// Done when the switch is not this computer's (or the assistant is gone); the error otherwise.
asio::awaitable<std::expected<void, ApiError>> release_files_switch(AppState& st, const std::string& assistant) {
  // The switch is read before it is written: if another computer holds it by now, turning it off
  // here would take it away from that one.
  auto read = co_await files_switch_request(st, assistant, std::nullopt);
  if (!read) {
    auto status = read.error().status;
    // Signed out, refused or gone leaves nothing for this computer to release, so it counts as
    // done. This covers the read only; the same statuses from the PUT below are returned as
    // errors.
    if (status == 401 || status == 403 || status == 404) co_return std::expected<void, ApiError>{};
    co_return std::unexpected(read.error());
  }
  auto current = read_files_switch(*read);
  // An unreadable answer is an error rather than "not ours", since the switch might still be on
  // for this computer.
  if (!current) co_return std::unexpected(make_api_error(502, std::string(answer_not_understood)));
  if (current->on && current->this_device) {
    auto off = co_await files_switch_request(st, assistant, std::pair{false, std::size_t{0}});
    if (!off) co_return std::unexpected(off.error());
  }
  co_return std::expected<void, ApiError>{};
}

// Reads the settings afresh, so it must run after the changed folder list has been saved. A failed
// request is ignored: the local list stands, and only the count at the service is behind.
asio::awaitable<void> push_folder_count(AppState& st) {
  const Settings settings = settings_snapshot(st);
  if (auto assistant = files_assistant(settings, co_await signed_in(st)))
    (void)co_await files_switch_request(st, *assistant, std::pair{true, settings.mac_files_folders.size()});
  clear_switch_cache(st);
}

// Words a failure around `action`, which must fit after "to" and "couldn't": "turn this on" gives
// "Sign in to Vorn again to turn this on."
std::string switch_error_text(const ApiError& error, std::string_view action) {
  const std::string act(action);
  switch (error.status) {
    case 0:
      return error.timeout ? "Vorn didn't answer in time, so nothing was changed. Try again to " + act + "."
                           : "Vorn couldn't be reached, so nothing was changed. Check your connection and try again to " + act + ".";
    case 401: return "Sign in to Vorn again to " + act + ".";
    case 403: {
      const auto& d = error.detail;
      if (d.empty() || d.size() > 200 || d.ends_with("error"))
        return "Only the person this assistant works for can let it use the browser on their computer.";
      // Cuts all closing dots at once so that exactly one can be added back: for "not yours.." the
      // last other character is at index 8, and the first 9 are kept. With nothing but dots, npos
      // + 1 wraps to 0 and the text is empty, hence the check before text[0].
      std::string text = d.substr(0, d.find_last_not_of('.') + 1);
      if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      return text + ".";
    }
    case 404: return "Vorn doesn't have this assistant for you any more.";
    default: return "Vorn couldn't " + act + " just now. Nothing was changed: try again in a moment.";
  }
}

// Picks out the refusals that need wording about files, then leaves the rest to switch_error_text.
// A 404 is split in two: "Not Found" or a detail ending in "error" is taken to mean that the
// service lacks the feature, another detail that the assistant is gone.
std::string files_switch_refusal(const ApiError& error) {
  const auto& d = error.detail;
  if (error.status == 403 && (d.empty() || d.size() > 200 || d.ends_with("error")))
    return "Only the person this assistant works for can let it look at the files on their computer.";
  if (error.status == 404 && (d.find("Not Found") != d.npos || d.ends_with("error")))
    return "This Vorn doesn't have Files on this computer yet. It needs updating first.";
  return switch_error_text(error, "turn this on");
}

// Only kinds that concern the link as a whole are passed on. One such as "no_chrome" gives
// nothing, because searching files doesn't depend on the browser.
std::optional<Problem> link_problem(const std::string& kind) {
  if (kind == "signed_out") return Problem{kind, "Sign in to Vorn again to use the browser on this computer"};
  if (kind == "not_allowed")
    return Problem{kind, "Vorn didn't accept this computer as the assistant's browser: it may have been turned off, or turned on from another computer"};
  if (kind == "turned_off") return Problem{kind, "The browser on this computer was turned off, or turned on from another computer"};
  return std::nullopt;
}

// Shortens a path for display. With the home folder /home/u, /home/u/Documents becomes
// "~/Documents" and /home/u itself, whose relative path is ".", becomes "~"; a path outside stays
// whole.
std::string place_of(const std::string& path, const std::optional<fs::path>& home) {
  if (home && !home->empty() && lies_within(*home, path)) {
    auto rel = fs::path(path).lexically_relative(*home).string();
    return rel == "." ? "~" : "~/" + rel;
  }
  return path;
}

// Whether the home folder's `name` (links resolved) is a folder that could still be chosen. The
// job finds its way itself, so that its wait counts against the mount it really waits on: a
// suggested folder may be a mount point, or a link to one, that stopped answering.
bool is_suggested_folder(const OutsideTask& task, const Settings& settings, const fs::path& home, std::string_view name) {
  auto candidate = canonical_counted(task, home / name);
  struct stat st {};
  if (!candidate || ::stat(candidate->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The comparison uses the resolved path, so a suggested name that links to an already chosen
  // folder isn't offered again.
  return std::ranges::none_of(settings.mac_files_folders, [&](const Folder& f) { return fs::path(f.path) == *candidate; });
}

// The suggested folders that could still be chosen, each looked at side by side within the
// status's bound: one that does not answer is left out, the others are not held up.
asio::awaitable<Json> suggested_folders(FilesState& files, const Settings& settings, const std::optional<fs::path>& home) {
  Json suggested = Json::array();
  if (!home || home->empty()) co_return suggested;
  // One deadline for all looks: three silent folders cost a single status_wait, not three.
  const auto deadline = std::chrono::steady_clock::now() + files.limits.status_wait;
  std::vector<OutsideWork<bool>> looks;
  // Each job captures its own copies of the settings and the home path, so it doesn't depend on
  // this coroutine's variables if it is still running after the wait has given up.
  for (auto name : suggested_names)
    looks.emplace_back(files.places, files_place(*home / name), [settings, home = *home, name](const OutsideTask& task) {
      return is_suggested_folder(task, settings, home, name);
    });
  for (std::size_t i = 0; i < looks.size(); ++i) {
    auto done = co_await looks[i].wait(deadline);
    // The three tests stand for an answer in time, a job that delivered a value, and that value
    // being true.
    if (done && *done && **done) suggested.push_back(std::string(suggested_names[i]));
  }
  co_return suggested;
}

// Builds the answer that the commands here end with. `known` is the service's switch if the caller
// has it; without it the status is still complete, but "vorn" is null and a mismatch with the
// service shows only through `service_off`.
asio::awaitable<Json> files_status_local(AppState& st, const std::optional<FilesSwitch>& known,
                                         const std::optional<std::string>& notice) {
  const Settings settings = settings_snapshot(st);
  auto files = st.files;
  // The home folder, the chosen folders and the record are each waited on within a bound: any of
  // them may lie on a mount that stopped answering, and the record's lock may be held elsewhere.
  auto config = std::make_shared<const FilesConfig>(files_config_here(std::nullopt, settings.mac_files_folders));
  Json folders = Json::array();
  auto rows = co_await folder_rows_within(*files, config, settings.mac_files_folders);
  for (const auto& row : rows) {
    Json entry = Json::object();
    entry["id"] = row.folder.id;
    entry["name"] = row.folder.name;
    entry["place"] = place_of(row.folder.path, config->home);
    entry["state"] = std::string(folder_state_name(row.state));
    folders.push_back(std::move(entry));
  }
  Json suggested = co_await suggested_folders(*files, settings, config->home);
  Json record = Json::array();
  auto entries = co_await read_record_within(files);
  for (const auto& entry : entries) record.push_back(write_record_entry(entry));

  const bool on = settings.mac_files_assistant.has_value();
  std::optional<Problem> problem;
  bool connected = false, assistant_here = false;
  // Problems are looked for only while the feature is on here, and the first one found wins: the
  // link's own, then a link that works for another assistant, then a switch that is off at the
  // service.
  if (on) {
    const auto view = link_view(st);
    if (view) {
      connected = view->connected;
      assistant_here = view->assistant_here;
      if (view->problem) problem = link_problem(*view->problem);
    }
    if (!problem) {
      auto target = link_target(settings, co_await signed_in(st));
      if (target && !target->files) problem = Problem{"other_assistant", std::string(other_assistant_text)};
    }
    // A switch that is on for another computer counts as off here: `on` true with `this_device`
    // false gives "off_at_vorn". An unknown switch alone doesn't raise the problem.
    if (!problem && (files->service_off.load() || (known && !(known->on && known->this_device))))
      problem = Problem{"off_at_vorn", "Vorn has this turned off for this computer. Turn it on again here."};
  }

  Json out = Json::object();
  out["supported"] = true;
  out["on"] = on;
  out["assistant"] = on ? Json(*settings.mac_files_assistant) : Json(nullptr);
  out["folders"] = std::move(folders);
  out["suggested"] = std::move(suggested);
  out["connected"] = connected;
  out["assistant_here"] = assistant_here;
  out["problem"] = problem_json(problem);
  out["vorn"] = known ? switch_json(*known) : Json(nullptr);
  out["notice"] = notice ? Json(*notice) : Json(nullptr);
  out["record"] = std::move(record);
  co_return out;
}

// The event carries an empty object: it says that something changed, not what.
void emit_computer_files_changed(const App& app) { emit_to_main(app, "mac-files-changed", Json::object()); }

// What a folder may be called once chosen, or the sentence that refuses it.
// The job finds its way itself, so that its wait counts against the mount it really waits on: the
// chosen path may run through a link onto a mount that stopped answering.
std::expected<std::pair<fs::path, std::string>, std::string> add_folder_task(const OutsideTask& task, const fs::path& chosen) {
  std::error_code error;
  // Every later check, and the path that gets saved, uses the resolved folder, so a link is judged
  // by the place it leads to.
  auto folder = canonical_counted(task, chosen);
  if (!folder) return std::unexpected("That folder can't be opened.");
  if (!fs::is_directory(*folder, error)) return std::unexpected("Choose a folder.");
  if (auto refused = check_choosable_folder(files_config_here(std::nullopt, {}), *folder)) return std::unexpected(*refused);
  std::string name = folder->filename().string();
  // A root folder has an empty file name, so it ends here if nothing refused it earlier. The UTF-8
  // check comes before the cut to 255 characters, which counts characters rather than bytes.
  if (name.empty() || !is_valid_utf8(name)) return std::unexpected("That folder can't be used.");
  return std::pair{*folder, first_characters(name, 255)};
}

// Runs with the switch lock held by computer_files_set. Nothing is saved until the service has
// confirmed the switch for this computer, so a refusal leaves the settings as they were.
asio::awaitable<CommandResult> turn_on(CommandContext& ctx, const std::optional<std::string>& assistant) {
  AppState& st = *ctx.st;
  if (!assistant || !is_safe_id(*assistant)) co_return fail("Choose an assistant first.");
  const Settings before = settings_snapshot(st);
  if (before.demo) co_return fail("This is the demo. Sign in to Vorn to turn this on.");
  if (!co_await signed_in(st)) co_return fail("Sign in to Vorn first.");
  // Browser and files share one link, which works for one assistant at a time, so a browser that
  // is on for someone else blocks this.
  if (before.mac_browser_assistant && *before.mac_browser_assistant != *assistant) co_return fail(std::string(other_assistant_text));

  auto answer = co_await files_switch_request(st, *assistant, std::pair{true, before.mac_files_folders.size()});
  if (!answer) co_return fail(files_switch_refusal(answer.error()));
  auto given = read_files_switch(*answer);
  // A successful request isn't enough: the answer itself must say that the switch is on and
  // belongs to this computer.
  if (!given || !given->on || !given->this_device)
    co_return fail("Vorn didn't turn it on for this computer. Nothing was changed: try again in a moment.");
  if (auto saved = save_files_assistant(st, *assistant); !saved) {
    // The service must not keep a switch this computer does not know it holds.
    (void)co_await files_switch_request(st, *assistant, std::pair{false, std::size_t{0}});
    co_return fail(saved.error());
  }
  // The previous assistant is released only once the new one is saved. The result is ignored
  // because the new assistant is already in place; a switch left behind can be turned off by
  // computer_files_status when that assistant is asked about.
  if (before.mac_files_assistant && *before.mac_files_assistant != *assistant)
    (void)co_await release_files_switch(st, *before.mac_files_assistant);
  clear_switch_cache(st);
  co_await sync_files_config(st);
  co_await refresh_running_link(ctx.app);
  emit_computer_files_changed(ctx.app);
  // Passes on the service's answer from above, so the panel can show the new switch without
  // another request.
  co_return co_await files_status_local(st, given, std::nullopt);
}

// The local setting goes first, so the feature is off on this computer even if the service can't
// be reached; that failure becomes a notice, not an error.
asio::awaitable<CommandResult> turn_off(CommandContext& ctx) {
  AppState& st = *ctx.st;
  // Taken before the save, which erases the assistant that still has to be released.
  const Settings before = settings_snapshot(st);
  if (auto saved = save_settings(st, [](Settings& s) { s.mac_files_assistant.reset(); }); !saved) co_return fail(saved.error());
  co_await sync_files_config(st);
  co_await refresh_running_link(ctx.app);
  std::optional<std::string> notice;
  bool tell_vorn = before.mac_files_assistant && !before.demo;
  if (tell_vorn) tell_vorn = co_await signed_in(st);
  if (tell_vorn) {
    auto released = co_await release_files_switch(st, *before.mac_files_assistant);
    auto status = released ? 0 : released.error().status;
    // These statuses can still come from the PUT in release_files_switch, and there too they mean
    // that nothing is left to tell. A timeout or a server error does set the notice.
    if (!released && status != 401 && status != 403 && status != 404)
      notice = "It's off on this computer. Vorn couldn't be told just now, and will be when it's reachable.";
  }
  clear_switch_cache(st);
  emit_computer_files_changed(ctx.app);
  co_return co_await files_status_local(st, std::nullopt, notice);
}

}  // namespace

// Strict about what decisions rest on: the three flags must be JSON booleans and `folders` must be
// present and readable as a whole number. The device name is only shown, so a bad one is left out
// without rejecting the answer.
std::optional<FilesSwitch> read_files_switch(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  FilesSwitch s;
  for (auto [key, field] : {std::pair{"on", &s.on}, {"this_device", &s.this_device}, {"connected", &s.connected}}) {
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_boolean()) return std::nullopt;
    *field = it->get<bool>();
  }
  if (auto device = answer.find("device"); device != answer.end() && device->is_string()) {
    std::string text;
    // Filtering single bytes can't split a character, since the bytes of a multi-byte UTF-8
    // character are all 0x80 or above.
    for (char c : device->get<std::string>())
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) text += c;
    text = first_characters(utf8_lossy(text), 80);
    if (!trim_unicode_space(text).empty()) s.device = text;
  }
  auto folders = answer.find("folders");
  if (folders == answer.end()) return std::nullopt;
  auto count = json_whole(*folders);
  if (!count) return std::nullopt;
  // Capped while still 64 bits wide, so a huge count becomes 99 instead of wrapping in the cast;
  // 250 becomes 99 as well.
  s.folders = static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, 99));
  return s;
}

asio::awaitable<CommandResult> computer_files_status(CommandContext& ctx) {
  AppState& st = *ctx.st;
  const Settings settings = settings_snapshot(st);
  auto asked = ctx.args.optional_text("assistant");
  // Without a usable assistant in the request, the one in the settings is asked about; if there is
  // none either, the service isn't contacted.
  if (!asked || !is_safe_id(*asked)) asked = settings.mac_files_assistant;

  std::optional<FilesSwitch> known;
  bool ask_vorn = asked && !settings.demo;
  if (ask_vorn) ask_vorn = co_await signed_in(st);
  if (ask_vorn) {
    const std::string server = server_url(st);
    known = st.files->last_switch.with([&](const auto& entry) -> std::optional<FilesSwitch> {
      // Server and assistant must both match, or the answer for one assistant would be shown for
      // another after a change.
      if (entry && entry->server == server && entry->assistant == *asked &&
          std::chrono::steady_clock::now() - entry->read_at < cache_life)
        return entry->value;
      return std::nullopt;
    });
    if (!known) {
      known = switch_from(co_await files_switch_request(st, *asked, std::nullopt));
      // Only an understood answer is stored, so after a failure the next status tries the service
      // again.
      if (known)
        st.files->last_switch.with([&](auto& entry) { entry = FilesSwitchEntry{server, *asked, *known, std::chrono::steady_clock::now()}; });
    }
    // A switch left on for this computer with nobody here using it: turn it off at the service.
    if (known && known->on && known->this_device && settings.mac_files_assistant != asked) {
      // Only tries the lock: a status must not wait behind a change in progress, and that change
      // may be setting this very switch. If the lock is taken, the repair is left to a later
      // status.
      if (auto guard = st.switch_lock.try_lock()) {
        auto repaired = co_await files_switch_request(st, *asked, std::pair{false, std::size_t{0}});
        clear_switch_cache(st);
        // If the repair's answer can't be read, the switch as it was read before stays in the
        // status.
        if (auto shown = switch_from(repaired)) known = shown;
      }
    }
  }
  co_return co_await files_status_local(st, known, std::nullopt);
}

asio::awaitable<CommandResult> computer_files_set(CommandContext& ctx) {
  // Held until the command returns, across all its requests and saves, so two changes of the
  // switch can't interleave and leave settings and service naming different assistants.
  auto [lock_error, guard] = co_await ctx.st->switch_lock.async_lock(asio::as_tuple(asio::use_awaitable));
  if (lock_error) co_return fail("failed");
  if (ctx.args.boolean("on")) co_return co_await turn_on(ctx, ctx.args.optional_text("assistant"));
  co_return co_await turn_off(ctx);
}

// Goes from a suggested name, if given, through the folder dialog to a check of the choice, and
// only then saves. The suggestion merely decides where the dialog opens; the folder picked there
// is the one that counts.
asio::awaitable<CommandResult> computer_files_add_folder(CommandContext& ctx) {
  AppState& st = *ctx.st;
  auto suggested = ctx.args.optional_text("suggested");
  std::optional<std::string_view> suggested_name;  // as the home folder spells it
  if (suggested) {
    // Compares without regard to case, after the lengths match: "documents" finds "Documents", and
    // the listed spelling is used for the path. Other names are refused, so a request can't steer
    // the dialog to an arbitrary path.
    auto named = std::ranges::find_if(suggested_names, [&](std::string_view name) {
      return name.size() == suggested->size() &&
             std::ranges::equal(name, *suggested, [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    });
    if (named == suggested_names.end()) co_return fail("no such folder");
    suggested_name = *named;
  }
  const auto limit = st.files->limits.folders;
  // Checked before the dialog opens, so nobody picks a folder only to be told that the list is
  // full.
  if (settings_snapshot(st).mac_files_folders.size() >= limit)
    co_return fail("You can choose up to " + std::to_string(limit) + " folders. Remove one first.");

  const auto home = home_folder();
  std::optional<fs::path> start;
  if (home && !home->empty() && suggested_name) {
    // The home folder may lie on a mount that hangs: the dialog then opens where it likes.
    const fs::path suggested = *home / *suggested_name;
    std::function<bool(const OutsideTask&)> is_folder = [suggested](const OutsideTask& task) {
      auto real = canonical_counted(task, suggested);
      struct stat st {};
      return real && ::stat(real->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    auto found = co_await await_outside<bool>(st.files->places, files_place(suggested), files_answer_bound(st.files->limits),
                                              std::move(is_folder));
    // A missing, unsuitable or silent folder leaves `start` empty, and the dialog opens without a
    // starting folder.
    if (found && *found && **found) start = suggested;
  }
  const auto picker = desktop_layers().folder_picker;
  std::optional<FolderChoice> choice;
  if (picker) {
    void* view = ctx.app.shell() ? ctx.app.shell()->web_view(ctx.window_label) : nullptr;
    DialogShow show = [picker, view, start](std::function<void(FolderChoice)> done) {
      const std::string title = "Choose a folder your assistant may search";
      if (start) picker->pick_from(view, title, *start, std::move(done));
      else picker->pick(view, title, std::move(done));
    };
    choice = co_await dialog_answer(std::move(show));
  }
  // Reached both when the dialog gave no answer and when this desktop has no folder picker.
  if (!choice) co_return fail("the folder picker closed");
  // Cancelling is no failure: the answer is the ordinary status with the folder list untouched.
  if (choice->kind == FolderChoice::Kind::cancelled) co_return co_await files_status_local(st, std::nullopt, std::nullopt);
  if (choice->kind == FolderChoice::Kind::not_local) co_return fail("That folder can't be used.");

  // The chosen folder may lie on a mount that does not answer.
  using Checked = std::expected<std::pair<fs::path, std::string>, std::string>;
  std::function<Checked(const OutsideTask&)> check = [chosen = choice->path](const OutsideTask& task) { return add_folder_task(task, chosen); };
  const std::string place = files_place(choice->path);
  auto done = co_await await_outside<Checked>(st.files->places, place, files_answer_bound(st.files->limits), std::move(check));
  // No answer in time is reported like a folder that can't be opened; a refusal with its own
  // sentence comes from `checked` below.
  if (!done || !*done) co_return fail("That folder can't be opened.");
  Checked& checked = **done;
  if (!checked) co_return fail(checked.error());
  auto saved = save_files_folder(st, checked->first, checked->second);
  // Two layers: the outer one is a failed save, the inner one a sentence saying why the folder
  // wasn't added.
  if (!saved) co_return fail(saved.error());
  if (*saved) co_return fail(**saved);  // already on the list
  co_await sync_files_config(st);
  co_await push_folder_count(st);
  emit_computer_files_changed(ctx.app);
  co_return co_await files_status_local(st, std::nullopt, std::nullopt);
}

asio::awaitable<CommandResult> computer_files_remove_folder(CommandContext& ctx) {
  AppState& st = *ctx.st;
  const std::string id = ctx.args.text("folderId");
  // An id that matches no folder removes nothing and still succeeds, so removing the same folder
  // twice does no harm.
  auto saved = save_settings(st, [&](Settings& s) { std::erase_if(s.mac_files_folders, [&](const Folder& f) { return f.id == id; }); });
  if (!saved) co_return fail(saved.error());
  co_await sync_files_config(st);
  // Follows the save, so the count sent to the service already leaves out the removed folder.
  co_await push_folder_count(st);
  emit_computer_files_changed(ctx.app);
  co_return co_await files_status_local(st, std::nullopt, std::nullopt);
}

}  // namespace vorn
