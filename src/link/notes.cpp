/*
 * Posts desktop notes and acts on the button pressed in them. notify_command builds a note whose
 * tag holds all that a later response needs: its kind, the page or approval ids, and for approvals
 * a hash of the text shown. When the response arrives, note_response takes the tag apart and
 * either opens a page or starts approval_decision_task. That task reads the approval again,
 * compares the hash, has the owner confirm, sends the decision and reports the outcome in a
 * further note.
 */
#include "link/notes.hpp"

#include "account/portal.hpp"
#include "core/encoding.hpp"
#include "core/ids.hpp"
#include "core/utf8.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/deep_link.hpp"
#include "ground/events.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"
#include "core/stop_signal.hpp"
#include "platform/desktop_notes.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <thread>

namespace vorn {

namespace asio = boost::asio;

namespace {

constexpr std::size_t title_characters = 80;
constexpr std::size_t body_characters = 240;
// Smaller than body_characters on purpose of the check in approval_tag: a summary of 200
// characters fits the note whole but gets no approve button.
constexpr std::size_t summary_characters = 180;
constexpr std::size_t reason_characters = 90;
constexpr std::size_t approved_characters = 120;
constexpr auto notify_check_limit = std::chrono::seconds(15);
constexpr auto decision_read_limit = std::chrono::seconds(30);
constexpr auto decision_send_limit = std::chrono::seconds(60);

// The first part of a tag. Tags with note_prefix have only two parts, so note_response merely
// brings the window forward for them.
constexpr std::string_view note_prefix = "vorn.note";
constexpr std::string_view open_prefix = "vorn.open";
constexpr std::string_view approval_prefix = "vorn.approval";
constexpr std::string_view approve_action = "vorn.approve";
constexpr std::string_view reject_action = "vorn.reject";

// Asks for every status, so that a decided approval can be told from a missing one. The agent goes
// into the path as it is, so callers check it with is_safe_id first.
std::string approvals_path(const std::string& agent) { return "/agents/" + agent + "/proxy/approvals?status=any"; }

// Empty parts are kept: "vorn.open|settings||x" gives four parts with an empty third, which is how
// a page without an id still passes the count in note_response.
std::vector<std::string> split_tag(const std::string& tag) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t bar; (bar = tag.find('|', start)) != std::string::npos; start = bar + 1)
    parts.push_back(tag.substr(start, bar - start));
  parts.push_back(tag.substr(start));
  return parts;
}

// An empty part after the first still gets its bar, so the positions hold. Parts aren't escaped; a
// bar inside one would shift those after it.
std::string join_tag(std::initializer_list<std::string_view> parts) {
  std::string tag;
  for (auto part : parts) {
    if (!tag.empty()) tag.push_back('|');
    tag.append(part);
  }
  return tag;
}

// True for empty text, so the caller checks the length as well. The cast matters because isxdigit
// is undefined for negative values.
bool is_hex_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// No character below 32 nor from 127 to 159.
bool free_of_controls(std::string_view text) {
  // Bytes from 80 to 9F are normal inside longer characters, such as E2 80 99 for a curly
  // apostrophe, so they count as controls only right after C2.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
  }
  return true;
}

// The hash ties the buttons to the exact words shown; decide refuses if the summary has changed
// since.
std::string approval_tag_text(const std::string& agent, const std::string& id, const std::string& summary) {
  return join_tag({approval_prefix, agent, id, short_hash(summary)});
}

Json decided_event(const std::string& agent, const std::string& id) { return Json{{"agent_id", agent}, {"id", id}}; }

// The approval with this id in the service's list (an array, or an object with an "items" array).
const Json* find_approval(const Json& answer, const std::string& id) {
  // The answer points into the given Json, so that must outlive it.
  const Json* list = &answer;
  if (answer.is_object()) {
    auto items = answer.find("items");
    if (items == answer.end()) return nullptr;
    list = &*items;
  }
  if (!list->is_array()) return nullptr;
  for (const Json& item : *list) {
    if (!item.is_object()) continue;
    auto found = item.find("id");
    if (found != item.end() && found->is_string() && *found == id) return &item;
  }
  return nullptr;
}

// The pending approval's summary, when it has one.
std::optional<std::string> pending_summary(const Json& approval) {
  // A decided approval and one without a text summary look the same to callers: both give nullopt.
  auto status = approval.find("status");
  auto summary = approval.find("summary");
  if (status == approval.end() || *status != "pending" || summary == approval.end() || !summary->is_string())
    return std::nullopt;
  return summary->get<std::string>();
}

std::vector<NoteAction> note_actions(bool approval) {
  // "default" is neither the approve nor the reject action, so on an approval note it opens the
  // approvals page.
  std::vector<NoteAction> actions{{"default", "Open"}};
  if (approval) {
    actions.push_back({std::string(approve_action), "Approve"});
    actions.push_back({std::string(reject_action), "Don\u2019t send"});
  }
  return actions;
}

// The tag doubles as the note's id and comes back in note_response. Its prefix alone decides
// whether the approve and reject buttons appear.
std::expected<void, std::string> post_note(const AppState& st, std::string title, std::string body,
                                           std::optional<std::string> tag) {
  if (!st.desktop_notes) return std::unexpected(std::string("notifications aren't available on this desktop"));
  const bool approval = tag && tag->starts_with(approval_prefix);
  const std::string id = tag ? *tag : join_tag({note_prefix, new_uuid()});
  return st.desktop_notes->post(DesktopNote{std::move(title), std::move(body), note_actions(approval)}, id);
}

// The approval tag when the service still has this approval pending with exactly the body shown.
asio::awaitable<std::optional<std::string>> approval_tag(const AppState& st, const std::string& agent,
                                                        const std::string& id, const std::string& body) {
  // Both ids are checked before the agent goes into the request path. A failure anywhere in this
  // function only costs the note its buttons.
  if (!is_safe_id(agent) || !is_safe_id(id)) co_return std::nullopt;
  auto request = portal_request(st, "GET", approvals_path(agent), std::optional<Json>(), notify_check_limit);
  auto answer = co_await portal_call(std::move(request));
  if (!answer) co_return std::nullopt;
  const Json list = answer_json(answer->content_type, answer->body);
  const Json* approval = find_approval(list, id);
  if (!approval) co_return std::nullopt;
  auto summary = pending_summary(*approval);
  // The person must be able to read all they approve: the summary has to be the body itself, not
  // blank, at most 180 characters and free of control characters.
  if (!summary || trim_unicode_space(*summary).empty() || *summary != body ||
      first_characters(*summary, summary_characters) != *summary || !free_of_controls(*summary))
    co_return std::nullopt;
  co_return approval_tag_text(agent, id, *summary);
}

std::optional<std::string> open_tag(const std::optional<std::string>& link) {
  if (!link) return std::nullopt;
  auto page = parse_deep_link(*link);
  if (!page) return std::nullopt;
  // The fresh id at the end gives two notes for the same page different tags.
  return join_tag({open_prefix, page->section, page->id.value_or(""), new_uuid()});
}

// The shell is looked up once the posted work runs, as it may not exist. app is held by reference
// and must still be there then.
void bring_main_forward(const App& app) {
  shell::post_to_main([&app] {
    if (app.shell()) app.shell()->bring_forward("main");
  });
}

void open_page(const App& app, const std::string& section, const std::string& id) {
  bring_main_forward(app);
  emit_to_main(app, "deep-link", Json{{"section", section}, {"id", id.empty() ? Json(nullptr) : Json(id)}});
}

// Blocks its own thread, not the runtime's.
asio::awaitable<bool> confirm_owner(const OwnerCheck& check, std::string reason) {
  // Shared with the detached thread, which may still be using it after the coroutine has gone.
  struct Outcome {
    std::atomic<bool> confirmed{false};
    StopSignal done;
  };
  auto outcome = std::make_shared<Outcome>();
  // Without a check to run, confirmed stays false, so a desktop that can't confirm the owner can't
  // send decisions.
  if (check) {
    std::thread([check, reason = std::move(reason), outcome] {
      // Stored before done is raised, so the waiting coroutine reads the final value.
      outcome->confirmed = check(reason);
      outcome->done.raise();
    }).detach();
    co_await outcome->done.wait();
  }
  co_return outcome->confirmed.load();
}

Json decision_body(Decision decision) { return Json{{"decision", decision == Decision::approve ? "approve" : "reject"}}; }

// The sentence the person reads about the decision.
asio::awaitable<std::string> decide(const App& app, const std::string& agent, const std::string& approval,
                                    const std::string& hash, Decision decision) {
  AppState* st = app.state();
  if (!st) co_return std::string("Vorn isn\u2019t ready yet: open it to decide.");
  // The ids come from a tag and go into request paths below, so they are checked before the first
  // request.
  if (!is_safe_id(agent) || !is_safe_id(approval)) co_return std::string("Open Vorn to decide.");
  auto read = portal_request(*st, "GET", approvals_path(agent), std::optional<Json>(), decision_read_limit);
  auto answer = co_await portal_call(std::move(read));
  if (!answer) co_return "Nothing was sent: " + answer.error().detail;
  const Json list = answer_json(answer->content_type, answer->body);
  const Json* found = find_approval(list, approval);
  if (!found) co_return std::string("That approval isn\u2019t there any more. Nothing was sent.");
  auto summary = pending_summary(*found);
  // The approval may have changed since the note appeared. The hash of the fresh summary must
  // match the tag's, or the person would be deciding on words they weren't shown.
  if (!summary || short_hash(*summary) != hash)
    co_return std::string("That approval changed or was decided elsewhere. Nothing was sent: open Vorn to look.");
  std::string reason = (decision == Decision::approve ? "approve: " : "turn down: ") +
                       first_characters(*summary, reason_characters);
  // Asked only after the checks above, and with the fresh summary in the reason; nothing is sent
  // unless it succeeds.
  const bool confirmed = co_await confirm_owner(st->confirm_owner, std::move(reason));
  if (!confirmed)
    co_return std::string("Nothing was sent: Vorn couldn\u2019t confirm it\u2019s you.");
  auto send = portal_request(*st, "POST", "/agents/" + agent + "/proxy/approvals/" + approval,
                             std::optional<Json>(decision_body(decision)), decision_send_limit);
  auto sent = co_await portal_call(std::move(send));
  if (!sent) co_return "Not decided: " + sent.error().detail;
  // Emitted only once the service has accepted the decision, for approvals and rejections alike.
  emit_to_main(app, "approval-decided", decided_event(agent, approval));
  if (decision == Decision::approve) co_return "Approved: " + first_characters(*summary, approved_characters);
  co_return std::string("Turned down: nothing was sent.");
}

}  // namespace

// Keeps 16 of the 64 hex digits. note_response demands exactly that length, so the two must change
// together.
std::string short_hash(std::string_view text) { return sha256_hex(text).substr(0, 16); }

asio::awaitable<CommandResult> notify_command(CommandContext& ctx) {
  AppState& st = *ctx.st;
  const std::string given_body = ctx.args.text("body");
  std::string title = first_characters(ctx.args.text("title"), title_characters);
  std::string body = first_characters(given_body, body_characters);
  std::optional<std::string> tag = open_tag(ctx.args.optional_text("open"));
  const Json& approval = ctx.args.record("approval");
  // A body cut to 240 characters no longer equals the given one, and such a note never gets
  // approval buttons.
  if (approval.is_object() && st.desktop_notes && body == given_body) {
    auto agent = approval.find("agent_id");
    auto id = approval.find("id");
    if (agent != approval.end() && agent->is_string() && id != approval.end() && id->is_string()) {
      const std::string agent_id = agent->get<std::string>();
      const std::string approval_id = id->get<std::string>();
      // An approval tag replaces the open tag; otherwise the open tag, if there was one, stays and
      // the note is posted all the same.
      if (auto approved = co_await approval_tag(st, agent_id, approval_id, body)) tag = std::move(approved);
    }
  }
  auto posted = post_note(st, std::move(title), std::move(body), std::move(tag));
  if (!posted) co_return std::unexpected(CommandError(posted.error()));
  co_return Json(nullptr);
}

// Trusts only tags of a known shape; a malformed one just brings the window forward.
void note_response(const App& app, const std::string& tag, const std::string& action) {
  const auto parts = split_tag(tag);
  if (parts.size() == 4 && parts[0] == open_prefix) {
    if (parts[2].empty() || is_safe_id(parts[2])) {
      std::string link = "vorn://" + parts[1] + "/" + parts[2];
      // The link is rebuilt and parsed again, so a page opens only if parse_deep_link still
      // accepts it.
      if (auto page = parse_deep_link(link)) {
        open_page(app, page->section, page->id.value_or(""));
        return;
      }
    }
  } else if (parts.size() == 4 && parts[0] == approval_prefix && is_safe_id(parts[1]) && is_safe_id(parts[2]) &&
             parts[3].size() == 16 && is_hex_text(parts[3])) {
    if (action == approve_action || action == reject_action) {
      const Decision decision = action == approve_action ? Decision::approve : Decision::reject;
      // The strings are copied into the task because parts is gone once this returns; app is
      // passed by reference and must outlive it.
      asio::co_spawn(app.runtime().executor(), approval_decision_task(app, parts[1], parts[2], parts[3], decision),
                     asio::detached);
    } else {
      open_page(app, "approvals", parts[2]);
    }
    return;
  }
  bring_main_forward(app);
}

asio::awaitable<void> approval_decision_task(const App& app, std::string agent, std::string approval,
                                             std::string hash, Decision decision) {
  const std::string result = co_await decide(app, agent, approval, hash, decision);
  // Posted without a tag, so the result note has only the Open button. If posting fails there is
  // no caller left to tell, and the error is dropped.
  if (AppState* st = app.state()) (void)post_note(*st, "Vorn", result, std::nullopt);
}

// The callback keeps a reference to app, which must therefore outlive the returned notes.
std::shared_ptr<DesktopNotes> connect_app_notes(const App& app, const std::optional<std::string>& bus) {
  return DesktopNotes::connect(bus, [&app](const std::string& tag, const std::string& action) {
    note_response(app, tag, action);
  });
}

}  // namespace vorn
