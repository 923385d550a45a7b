/*
 * Applies DevTools events, one at a time, to the engine's state. Events about targets, downloads
 * and paused requests are dispatched by name first; the rest need a session and go on to the frame
 * table, then to the session's tab. A parameter that is absent or of the wrong type reads as null
 * or nothing, and the handler returns early or uses a default. A failed load is pieced together
 * from two events: the network failure leaves its text on the tab, and the error page shown next
 * picks it up.
 */
#include "engine/cdp_events.hpp"

#include "core/utf8.hpp"
#include "engine/attach.hpp"
#include "engine/document_gate.hpp"
#include "engine/interception.hpp"
#include "engine/request_checks.hpp"
#include "engine/response_stage.hpp"
#include "net/site_rules.hpp"
#include "engine/tabs.hpp"

namespace vorn::engine {

namespace {

constexpr std::size_t file_name_characters = 80;

// Gives a shared null instead of failing, so lookups can be nested without checks in between. The
// result refers into `object` and must not outlive it.
const Json& member(const Json& object, std::string_view key) {
  static const Json absent;
  if (!object.is_object()) return absent;
  auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

// A DevTools id counts only as a string of 1 to 256 bytes.
std::optional<std::string> id_member(const Json& object, std::string_view key) {
  const Json& value = member(object, key);
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 256) return std::nullopt;
  return text;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json& value = member(object, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The id must be the caller's own copy, since a reference to a key in one of these tables would
// die with its erase. Document answers are released last, when the session has left the tables,
// and only if it was still arming.
void forget_session(EngineState& state, const std::string& session_id) {
  state.frozen.erase(session_id);
  state.freezing.erase(session_id);
  bool held = state.arming.erase(session_id) > 0;
  state.sessions.erase(session_id);
  if (held) release_document_answers(state);
}

void session_detached(EngineState& state, const Json& params) {
  auto session_id = id_member(params, "sessionId");
  if (!session_id) return;
  state.script_ids.erase(*session_id);
  // Read before the entry is forgotten. A session whose target was already reported gone has no
  // entry left, so its tab is not closed a second time.
  bool had_entry = state.sessions.contains(*session_id);
  forget_session(state, *session_id);
  if (!had_entry) return;
  if (TabRecord* tab = state.tab_of_session(*session_id)) remove_closed_tab(state, tab->id);
}

void target_gone(EngineState& state, const Json& params);

// A crashed tab stays open in Chrome, attached, and can be loaded again: it keeps its place and
// shows the crash as its load problem. Anything else that crashed is of no further use.
void target_crashed(EngineState& state, const Json& params) {
  auto target_id = id_member(params, "targetId");
  if (!target_id) return;
  for (auto& tab : state.tabs)
    if (tab.target_id == *target_id) {
      tab.problem = LoadProblem{LoadProblem::Kind::error, "crashed"};
      tab.loading = false;
      tab.last_change = state.now();
      return;
    }
  target_gone(state, params);
}

// Forgets the sessions of the target, then closes the tab that showed it, if there is one. A
// repeated event finds neither and changes nothing.
void target_gone(EngineState& state, const Json& params) {
  auto target_id = id_member(params, "targetId");
  if (!target_id) return;
  // The ids are gathered first because forgetting a session erases from the map this loop walks.
  std::vector<std::string> gone;
  for (const auto& [session_id, entry] : state.sessions)
    if (entry.target_id == *target_id) gone.push_back(session_id);
  for (const auto& session_id : gone) forget_session(state, session_id);
  // Removing the tab erases from the list being walked, so the loop must be left at once.
  for (const auto& tab : state.tabs)
    if (tab.target_id == *target_id) return remove_closed_tab(state, tab.id);
}

void title_changed(EngineState& state, const Json& params) {
  if (state.handed) return;
  const Json& info = member(params, "targetInfo");
  auto target_id = id_member(info, "targetId");
  if (!target_id) return;
  for (auto& tab : state.tabs) {
    if (tab.target_id != *target_id) continue;
    tab.title = first_characters(string_member(info, "title").value_or(""), title_characters);
    return;
  }
}

void download_refused(EngineState& state, const Json& params) {
  note_page_reaction(state, nullptr, id_member(params, "frameId").value_or(""));
  // A frame that may show the person's page gets a note without a name; a download that merely
  // came without a name gets an empty one. Both still count as a refused download.
  bool hidden = frame_is_private(state, id_member(params, "frameId").value_or(""));
  std::optional<std::string> name;
  if (!hidden) name = first_characters(string_member(params, "suggestedFilename").value_or(""), file_name_characters);
  state.notes->with([&](NotesRecord& notes) {
    if (notes.downloads_refused.size() < notes_list_limit) notes.downloads_refused.push_back(std::move(name));
    else ++notes.dropped;
  });
}

// Answers a page's dialog, which blocks the page until it is answered. While the state is handed,
// or for a session that is neither page nor iframe, no answer is sent. A confirm from the tab of
// an approved send whose scripts are running is accepted; a prompt there, or a confirm elsewhere,
// is declined and counted on its tab. An alert asks nothing, so it is never counted.
void dialog_opened(EngineState& state, const std::string& session_id, const Json& params) {
  note_page_reaction(state, &session_id, string_member(params, "frameId").value_or(""));
  if (state.handed) return;
  auto entry = state.sessions.find(session_id);
  if (entry == state.sessions.end()) return;
  if (entry->second.kind != TargetKind::page && entry->second.kind != TargetKind::iframe) return;
  const std::string type = string_member(params, "type").value_or("");
  // A page whose approved form is being sent asks whether to send it, or tells it is sent: the
  // person's approval answers yes. A prompt wants words nobody approved.
  const auto& send = state.approved_send;
  const bool approved = send && send->scripts_running && entry->second.in_tab &&
                        entry->second.tab_id == send->submission.tab && type != "prompt";
  if (!approved && type != "alert")
    if (TabRecord* tab = entry->second.in_tab ? state.find_tab(entry->second.tab_id) : nullptr) {
      ++tab->questions_refused;
      // Leaving the page answered no: the navigation asked for will not start.
      if (type == "beforeunload") tab->navigation_asked_at.reset();
    }
  send_command(state, &session_id, "Page.handleJavaScriptDialog", Json{{"accept", approved}});
}

// Keeps the address and tab of the frames seen in page and iframe sessions, which
// `frame_is_private` later uses to find a frame's tab.
void track_frames(EngineState& state, const std::string& session_id, std::string_view method, const Json& params) {
  auto entry = state.sessions.find(session_id);
  if (entry == state.sessions.end() || !entry->second.in_tab) return;
  if (entry->second.kind != TargetKind::page && entry->second.kind != TargetKind::iframe) return;
  std::uint32_t tab_id = entry->second.tab_id;
  auto write = [&](const std::string& frame_id, std::string_view address) {
    // At 4096 frames new ones are left out, but a known frame can still change its address.
    if (!state.frames.contains(frame_id) && state.frames.size() >= 4096) return;
    state.frames[frame_id] = FrameEntry{first_characters(address, address_characters), tab_id};
  };
  if (method == "Page.frameNavigated") {
    const Json& frame = member(params, "frame");
    auto frame_id = id_member(frame, "id");
    auto url = string_member(frame, "url");
    if (frame_id && url) write(*frame_id, *url);
  } else if (method == "Page.navigatedWithinDocument") {
    auto frame_id = id_member(params, "frameId");
    auto url = string_member(params, "url");
    if (frame_id && url && state.frames.contains(*frame_id)) write(*frame_id, *url);
  } else if (method == "Page.frameDetached") {
    auto frame_id = id_member(params, "frameId");
    TabRecord* tab = state.find_tab(tab_id);
    // The main frame's entry is kept here, as its tab is still open; `remove_closed_tab` drops it
    // with the tab.
    if (frame_id && !(tab && tab->main_frame_id == *frame_id)) state.frames.erase(*frame_id);
  }
}

// Starts the tab's record afresh for a new main document. What the old record still has to tell is
// read first, then the counters and lists of the previous document are emptied, and the new
// address and load problem are set from the event.
void main_frame_navigated(EngineState& state, TabRecord& tab, const Json& params) {
  const Json& frame = member(params, "frame");
  // A frame with a parent is a subframe, and its navigation leaves the tab's document in place.
  if (!member(frame, "parentId").is_null()) return;
  auto frame_id = id_member(frame, "id");
  if (!frame_id) return;
  std::optional<std::string> kept_error;
  // The text left by the failed request must be saved before the problem is overwritten below. It
  // counts only while that request is pending, so an older failure is not blamed on this document.
  if (tab.document_request && tab.problem.kind == LoadProblem::Kind::error) kept_error = tab.problem.text;
  bool mark_changed = state.handed && state.current_tab == tab.id;
  tab.main_frame_id = *frame_id;
  ++tab.documents_shown;
  tab.shown_loaded_at.reset();
  tab.navigation_asked_at.reset();
  tab.navigations_requested = 0;
  tab.own_refusals.clear();
  tab.script_navigations.clear();
  tab.asked_places.clear();
  tab.posted_by_browser.clear();  // another document: its forms are its own
  tab.kept_submit.reset();
  tab.buttons_dropped.clear();
  tab.opened_by.reset();
  auto shown_loader = id_member(frame, "loaderId");
  DocumentResponse response =
      take_document_response(state, shown_loader.value_or(""), *frame_id, string_member(frame, "url").value_or(""));
  tab.response_status = response.status;
  tab.guard_page = std::move(response.guard_sentence);
  tab.opening.reset();  // the page that could have taken the engine's navigation's place is gone
  if (shown_loader) page_left(state, tab.id, *shown_loader);
  // A document shown with no load under way (its start went unseen) brings no stop to wait for.
  if (!tab.loading) answer_left_pages(state, tab.id);
  tab.address = first_characters(string_member(frame, "url").value_or(""), address_characters);
  auto unreachable = string_member(frame, "unreachableUrl");
  tab.unreachable_address.reset();
  if (unreachable && !unreachable->empty()) tab.unreachable_address = first_characters(*unreachable, address_characters);
  // With `watch` at 2 a differing page is marked as the person's, and `loader_id` and
  // `may_hold_typed` stay as they were. Otherwise the new document becomes the one the tab is
  // known by.
  if (tab.watch == 2) {
    if (page_differs(tab)) tab.person_page = true;
  } else {
    tab.loader_id = id_member(frame, "loaderId");
    tab.may_hold_typed = false;  // the engine's own navigation: a new document, nothing typed into it
  }
  // Needs the address and unreachable address set above. After a failed lookup, for example, the
  // error page gets the saved "net::ERR_NAME_NOT_RESOLVED" rather than the general text.
  tab.problem = load_problem_for(tab.address, tab.unreachable_address.has_value(), kept_error);
  // With the request forgotten, a late failure event for it no longer changes the tab's problem.
  tab.document_request.reset();
  if (mark_changed) state.changed_tab = tab.id;
}

// Both limits keep a page from growing these collections without end; a new main document empties
// them.
constexpr std::size_t script_navigation_places = 32;
constexpr std::size_t asked_places_limit = 32;

// Updates the tab from an event of its session. The time of last change is renewed even for events
// no branch below handles.
void tab_event(EngineState& state, TabRecord& tab, std::string_view method, const Json& params) {
  tab.last_change = state.now();
  if (method == "Page.frameNavigated") {
    main_frame_navigated(state, tab, params);
  } else if (method == "Network.loadingFailed") {
    // Only the failure of the main document's own request is the tab's problem; a failed picture
    // or script is not.
    if (!tab.document_request || id_member(params, "requestId") != tab.document_request) return;
    if (member(params, "canceled") == Json(true)) return;
    auto error_text = string_member(params, "errorText").value_or("");
    // Chrome reports this when a navigation is given up, for instance because another one replaced
    // it, so it is not a load error.
    if (error_text == "net::ERR_ABORTED") return;
    tab.problem = LoadProblem{LoadProblem::Kind::error, net_error_text(error_text)};
  } else if (method == "Page.frameRequestedNavigation") {
    if (id_member(params, "frameId") != tab.main_frame_id) return;
    ++tab.navigations_requested;
    // A request for a new tab or window was counted above, but this tab has no navigation to wait
    // for.
    if (member(params, "disposition") != Json("currentTab")) return;
    tab.navigation_asked_at = state.now();
    // The part after "#" is cut off, so "/a#top" and "/a" are one place; an address without "#" is
    // kept whole.
    if (auto url = string_member(params, "url"); url && tab.asked_places.size() < asked_places_limit)
      tab.asked_places.insert(url->substr(0, url->find('#')));
  } else if (method == "Page.loadEventFired") {
    tab.shown_loaded_at = state.now();
  } else if (method == "Inspector.targetCrashed") {
    tab.problem = LoadProblem{LoadProblem::Kind::error, "crashed"};
  } else if (method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
    if (id_member(params, "frameId") != tab.main_frame_id) return;
    tab.loading = method == "Page.frameStartedLoading";
    // Whether loading began or ended, the navigation asked for is no longer merely pending.
    tab.navigation_asked_at.reset();
    if (!tab.loading) answer_left_pages(state, tab.id);
  } else if (method == "Network.requestWillBeSent") {
    auto request_id = id_member(params, "requestId");
    // A navigation's request carries its loader's id as its own. The frame must be checked too,
    // because an iframe's document has the same type.
    if (request_id && member(params, "type") == Json("Document") && id_member(params, "loaderId") == request_id &&
        id_member(params, "frameId") == tab.main_frame_id) {
      tab.document_request = request_id;
      // A script's navigation: a page that asks for the same place again is trying it on its own.
      auto url = string_member(member(params, "request"), "url");
      if (member(member(params, "initiator"), "type") == Json("script") && url) {
        std::string place = navigation_target(*url);
        // Once 32 places are held, new ones are ignored while known ones go on being counted.
        if (tab.script_navigations.contains(place) || tab.script_navigations.size() < script_navigation_places)
          ++tab.script_navigations[place];
      }
    }
  } else if (method == "Page.navigatedWithinDocument") {
    auto url = string_member(params, "url");
    if (id_member(params, "frameId") != tab.main_frame_id || !url) return;
    tab.navigation_asked_at.reset();
    std::string address = first_characters(*url, address_characters);
    // Compared before the address is overwritten, with both sides cut to the same length.
    if (tab.watch == 2 && tab.person_address && address != tab.address) tab.person_page = true;
    tab.address = std::move(address);
  }
}

}  // namespace

// Entry point for DevTools events; `session_id` is null for those of the browser itself. The order
// matters: target, download and paused request events must be handled before the return for a
// missing session.
void handle_cdp_event(EngineState& state, const std::string* session_id, std::string_view method, const Json& params) {
  if (method == "Fetch.requestPaused") return handle_request_paused(state, session_id, params);
  if (method == "Target.attachedToTarget") return handle_attached(state, session_id, params);
  if (method == "Target.detachedFromTarget") return session_detached(state, params);
  if (method == "Target.targetDestroyed") return target_gone(state, params);
  if (method == "Target.targetCrashed") return target_crashed(state, params);
  if (method == "Target.targetInfoChanged") return title_changed(state, params);
  if (method == "Browser.downloadWillBegin") return download_refused(state, params);
  if (!session_id) return;
  // This and the next step do not return, so the event still reaches the frame table and the tab.
  // They run even when the session has no tab.
  if (method == "Network.loadingFailed" && member(params, "canceled") == Json(true))
    if (auto request_id = id_member(params, "requestId")) request_cancelled(state, *request_id);
  if (method == "Network.requestWillBeSent")
    if (auto request_id = id_member(params, "requestId"))
      if (auto loader = id_member(params, "loaderId")) note_request_document(state, *request_id, *loader);
  if (method == "Page.javascriptDialogOpening") return dialog_opened(state, *session_id, params);
  track_frames(state, *session_id, method, params);
  if (TabRecord* tab = state.tab_of_session(*session_id)) tab_event(state, *tab, method, params);
}

// Takes the tab's id by value, so a caller may pass it from the record erased here. Call it once
// for a tab still in the list: the notice is sent, and an empty list counted as lost, without
// checking that anything was removed.
void remove_closed_tab(EngineState& state, std::uint32_t tab_id) {
  // Must come before the erase, while the tab's record still exists.
  page_gone(state, tab_id);
  std::erase_if(state.tabs, [&](const TabRecord& tab) { return tab.id == tab_id; });
  std::erase_if(state.frames, [&](const auto& frame) { return frame.second.tab_id == tab_id; });
  if (state.current_tab == tab_id) {
    state.current_tab.reset();
    // The remaining tab with the highest id becomes current: with 3, 5 and 8 open, closing a
    // current 8 leaves 5. With no tabs left there is no current one.
    for (const auto& tab : state.tabs)
      if (!state.current_tab || tab.id > *state.current_tab) state.current_tab = tab.id;
  }
  if (state.tabs.empty()) {
    ++state.lost;
    Instant now = state.now();
    state.shared->with([&](SharedTimes& times) { times.emptied_since = now; });
  }
  state.notify(Json{{"event", "tab_closed"}, {"tab", tab_id}, {"left", state.tabs.size()}, {"lost", state.lost}});
}

// The error page is tested first, since its own address would otherwise count as not web. An empty
// address is no problem, as nothing has been shown yet.
LoadProblem load_problem_for(std::string_view address, bool unreachable, const std::optional<std::string>& error_text) {
  if (unreachable || address.starts_with("chrome-error:"))
    return LoadProblem{LoadProblem::Kind::error, error_text.value_or("net::ERR_FAILED")};
  if (is_web_address(parse_site_rule(address)) || address == "about:blank") return {};
  if (!address.empty()) return LoadProblem{LoadProblem::Kind::not_web, {}};
  return {};
}

// Keeps 9 to 80 bytes of letters, digits, ":" and "_" after the prefix check: "net::ERR_TIMED_OUT"
// stays, while the same text with a space becomes the general failure. The cast is needed because
// `isalnum` is undefined for negative values.
std::string net_error_text(std::string_view text) {
  bool plain = text.size() >= 9 && text.size() <= 80 && text.starts_with("net::ERR_");
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_')) plain = false;
  return plain ? std::string(text) : std::string("net::ERR_FAILED");
}

// A known frame is judged by its own tab. An unknown frame, or one whose tab is gone, counts as
// private as soon as one open tab differs, so doubt leads to hiding; with no tabs open the answer
// is no.
bool frame_is_private(EngineState& state, std::string_view frame_id) {
  if (state.handed) return true;
  if (auto frame = state.frames.find(std::string(frame_id)); frame != state.frames.end())
    if (TabRecord* tab = state.find_tab(frame->second.tab_id)) return page_differs(*tab);
  for (const auto& tab : state.tabs)
    if (page_differs(tab)) return true;
  return false;
}

}  // namespace vorn::engine
