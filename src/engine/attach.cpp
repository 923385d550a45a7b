#include "engine/attach.hpp"

#include "core/utf8.hpp"
#include "engine/cdp_events.hpp"
#include "engine/document_gate.hpp"
#include "engine/injected_scripts.hpp"
#include "engine/request_checks.hpp"
#include "engine/tabs.hpp"

#include <array>

namespace vorn::engine {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t session_table_limit = 512;
constexpr std::size_t frame_map_limit = 4096;
// Pages the tab limit closed that are remembered: enough for the clicks that may still ask.
constexpr std::size_t closed_at_limit_kept = 16;
constexpr Duration setup_call_deadline = 20s;

// A DevTools id counts only as a string of 1 to 256 bytes.
std::optional<std::string> devtools_id(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  const auto& text = member->get_ref<const std::string&>();
  if (text.empty() || text.size() > 256) return std::nullopt;
  return text;
}

std::string text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// Auto-attach with each new target held at its start; answered, it is in effect for the
// session's children.
void set_auto_attach(EngineState& state, const std::string& session_id, bool with_filter) {
  call_command(state, &session_id, "Target.setAutoAttach", auto_attach_params(with_filter), setup_call_deadline,
               InternalWaiter{Continuation::session_attach, session_id});
}

// With the connection policy (the same rule, held by the browser) and the press judge: all are the
// engine's own, and all go while the person has the browser.
void add_socket_removal_script(EngineState& state, const std::string& session_id) {
  const std::string source = std::string(connection_policy_script()) + std::string(socket_removal_script()) +
                             press_judge_script(state.press_judge);
  call_command(state, &session_id, "Page.addScriptToEvaluateOnNewDocument",
               Json{{"source", source}, {"runImmediately", true}}, setup_call_deadline,
               InternalWaiter{Continuation::socket_script, session_id});
}

void record_frame(EngineState& state, const std::string& frame_id, std::string_view address, std::uint32_t tab_id) {
  if (!state.frames.contains(frame_id) && state.frames.size() >= frame_map_limit) return;
  state.frames[frame_id] = FrameEntry{first_characters(address, address_characters), tab_id};
}

void close_target(EngineState& state, const std::string& target_id) {
  send_command(state, nullptr, "Target.closeTarget", Json{{"targetId", target_id}});
}

void count_popup(EngineState& state) {
  state.notes->with([](NotesRecord& notes) { ++notes.popups; });
}

// The tab whose page opened a new page: by the opening frame, else by the opening page.
std::optional<std::uint32_t> opener_tab(const EngineState& state, const Json& info) {
  if (auto frame_id = devtools_id(info, "openerFrameId"))
    if (auto frame = state.frames.find(*frame_id); frame != state.frames.end()) return frame->second.tab_id;
  if (auto opener = devtools_id(info, "openerId"))
    for (const auto& tab : state.tabs)
      if (tab.target_id == *opener) return tab.id;
  return std::nullopt;
}

void set_up_page_or_frame(EngineState& state, const std::string& session_id, SessionEntry& entry, const Json& info,
                          bool waiting, bool parent_in_tab, std::uint32_t parent_tab) {
  std::string url = text_member(info, "url");
  if (entry.kind == TargetKind::iframe && parent_in_tab) record_frame(state, entry.target_id, url, parent_tab);
  set_auto_attach(state, session_id, true);
  send_command(state, &session_id, "Page.enable");
  send_command(state, &session_id, "Network.enable");
  call_command(state, &session_id, "Fetch.enable", fetch_patterns(), setup_call_deadline,
               InternalWaiter{Continuation::session_fetch, session_id});
  if (!state.handed) add_socket_removal_script(state, session_id);
  // Held until auto-attach, interception and (unless the person has the browser) the removal
  // script have answered. A page its opener cannot reach (a form or link sent to a new tab) has no
  // renderer until its first document commits, and nothing in the page answers before then: it is
  // held only until the browser's own calls answered. Its page calls, sent ahead of its release,
  // reach its renderer before that first document runs a line, and none of its scripts can run
  // sooner: nobody holds a reference to the empty page it starts with.
  bool unreachable_popup = entry.kind == TargetKind::page && devtools_id(info, "openerId") &&
                           info.value("canAccessOpener", Json(true)) == Json(false);
  if (waiting) state.arming[session_id] = state.handed || unreachable_popup ? 2 : 3;
  send_command(state, &session_id, "Page.addScriptToEvaluateOnNewDocument", Json{{"source", referrer_meta_script()}});
  if (state.locked()) freeze_page(state, session_id);
  if (!state.handed) {
    send_command(state, &session_id, "WebAuthn.enable", Json{{"enableUI", false}});
    send_command(state, &session_id, "Page.setInterceptFileChooserDialog", Json{{"enabled", true}});
  }
  if (entry.kind != TargetKind::page) return;

  std::uint32_t tab_id = state.next_tab_id;
  if (state.next_tab_id != UINT32_MAX) ++state.next_tab_id;
  entry.in_tab = true;
  entry.tab_id = tab_id;
  record_frame(state, entry.target_id, url, tab_id);
  if (devtools_id(info, "openerId")) count_popup(state);
  TabRecord tab;
  tab.id = tab_id;
  // The person's pop-ups are theirs to keep, whatever their pages post.
  if (!state.handed) tab.opened_by = opener_tab(state, info);
  tab.target_id = entry.target_id;
  tab.session_id = session_id;
  tab.main_frame_id = entry.target_id;
  tab.address = first_characters(url, address_characters);
  tab.title = first_characters(text_member(info, "title"), title_characters);
  // A tab opened while the person has the browser is theirs; after hand-back, tabs are the
  // assistant's (the pages are locked then, so only the engine opens them).
  tab.person_page = state.handed;
  tab.problem = load_problem_for(tab.address, false, std::nullopt);
  tab.last_change = state.now();
  // Its renderer, and with it the news of its loading, comes only with its first document.
  tab.loading = unreachable_popup;
  state.tabs.push_back(std::move(tab));
  state.current_tab = tab_id;
  state.shared->with([](SharedTimes& times) { times.emptied_since.reset(); });
}

// A page or frame released while locked was frozen before it ran. A worker held at its start
// runs once the engine is unlocked; a locked engine keeps it held.
void release_held_target(EngineState& state, const std::string& session_id, TargetKind kind) {
  bool page_or_frame = kind == TargetKind::page || kind == TargetKind::iframe;
  if (page_or_frame || !state.locked()) send_command(state, &session_id, "Runtime.runIfWaitingForDebugger");
  else state.frozen.insert(session_id);
}

// A target held at its start runs only once every call that guards it has answered: run
// earlier, it could open a socket before its sockets are gone or before its requests and
// children are intercepted. One that failed never runs: it is closed, and held until then.
void guard_call_answered(EngineState& state, const std::string& session_id, bool succeeded) {
  auto entry = state.sessions.find(session_id);
  if (entry == state.sessions.end()) return;
  auto held = state.arming.find(session_id);
  if (!succeeded) {
    if (held != state.arming.end()) state.arming.erase(held);
    close_target(state, entry->second.target_id);
    return release_document_answers(state);
  }
  if (held == state.arming.end() || --held->second > 0) return;
  state.arming.erase(held);
  release_held_target(state, session_id, entry->second.kind);
  release_document_answers(state);
}

void set_up_worker(EngineState& state, const std::string& session_id, const SessionEntry& entry, bool waiting) {
  if (!state.handed && !waiting) {
    // Attached already running: it ran before its sockets could be taken away.
    return close_target(state, entry.target_id);
  }
  set_auto_attach(state, session_id, false);
  bool shared = entry.kind == TargetKind::shared_worker;
  if (shared) {
    send_command(state, &session_id, "Network.enable");
    call_command(state, &session_id, "Fetch.enable", fetch_patterns(), setup_call_deadline,
                 InternalWaiter{Continuation::session_fetch, session_id});
  }
  if (state.handed) {
    if (waiting) release_held_target(state, session_id, entry.kind);
    else if (state.locked()) freeze_page(state, session_id);
    return;
  }
  // Held until auto-attach, the removal script and a shared worker's interception have answered.
  state.arming[session_id] = shared ? 3 : 2;
  call_command(state, &session_id, "Runtime.evaluate", Json{{"expression", socket_removal_script()}, {"returnByValue", true}},
               setup_call_deadline, InternalWaiter{Continuation::worker_script, session_id});
}

}  // namespace

Json auto_attach_params(bool with_filter) {
  Json params = Json::object();
  params["autoAttach"] = true;
  params["waitForDebuggerOnStart"] = true;
  params["flatten"] = true;
  if (with_filter)
    params["filter"] = Json::array({Json{{"type", "service_worker"}, {"exclude", true}},
                                    Json{{"type", "browser"}, {"exclude", true}},
                                    Json{{"type", "tab"}, {"exclude", true}}, Json::object()});
  return params;
}

Json fetch_patterns() {
  // Plain http responses of every kind too: the guard answers only there itself (a refused tunnel
  // is a failed connection to the browser), and its answers bear its mark, which the engine takes
  // out before any page could read it. A worker's script is paused at its response as a resource of
  // kind "Other", whatever its scheme, to be given the connection policy.
  return Json{{"patterns", Json::array({Json{{"urlPattern", "*"}, {"requestStage", "Request"}},
                                        Json{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Response"}},
                                        Json{{"urlPattern", "*"}, {"resourceType", "Other"}, {"requestStage", "Response"}},
                                        Json{{"urlPattern", "http://*"}, {"requestStage", "Response"}}})}};
}

TargetKind classify_target(std::string_view type, std::string_view url) {
  if (type == "browser" || type == "browser_ui") return TargetKind::refused;
  for (std::string_view prefix : {"chrome-extension://", "devtools://", "chrome-untrusted://", "chrome-search://"})
    if (url.starts_with(prefix)) return TargetKind::refused;
  if (type == "page") return TargetKind::page;
  if (type == "iframe") return TargetKind::iframe;
  if (type == "worker") return TargetKind::worker;
  if (type == "shared_worker") return TargetKind::shared_worker;
  if (type == "service_worker") return url.starts_with("chrome://") ? TargetKind::refused : TargetKind::service_worker;
  return TargetKind::other;
}

void handle_attached(EngineState& state, const std::string* parent_session, const Json& params) {
  auto session_id = devtools_id(params, "sessionId");
  const Json& info = params.is_object() && params.contains("targetInfo") ? params["targetInfo"] : Json();
  auto target_id = devtools_id(info, "targetId");
  if (!session_id || !target_id) return;
  bool waiting = params.value("waitingForDebugger", Json(false)) == Json(true);
  TargetKind kind = classify_target(text_member(info, "type"), text_member(info, "url"));

  if (state.sessions.size() >= session_table_limit || state.sessions.contains(*session_id)) return;
  bool over_limit = kind == TargetKind::page && state.tabs.size() >= tab_limit;
  if (over_limit) {
    close_target(state, *target_id);
    count_popup(state);
    if (state.closed_at_limit.size() >= closed_at_limit_kept) state.closed_at_limit.pop_front();
    state.closed_at_limit.push_back(*target_id);
    kind = TargetKind::other;
  }
  bool parent_in_tab = false;
  std::uint32_t parent_tab = 0;
  if (parent_session) {
    if (auto parent = state.sessions.find(*parent_session); parent != state.sessions.end()) {
      parent_in_tab = parent->second.in_tab;
      parent_tab = parent->second.tab_id;
    }
  }
  auto& entry = state.sessions[*session_id] = SessionEntry{*target_id, parent_in_tab, parent_tab, kind};

  switch (kind) {
    case TargetKind::page:
    case TargetKind::iframe:
      set_up_page_or_frame(state, *session_id, entry, info, waiting, parent_in_tab, parent_tab);
      break;
    case TargetKind::worker:
    case TargetKind::shared_worker:
      if (kind == TargetKind::worker && parent_in_tab) note_worker_started(state, entry);
      set_up_worker(state, *session_id, entry, waiting);
      break;
    case TargetKind::refused:
      if (waiting) send_command(state, &*session_id, "Runtime.runIfWaitingForDebugger");
      break;
    case TargetKind::service_worker:
    case TargetKind::other:
      // A page over the limit is closing; left paused it would hold up the page that opened it,
      // which shares its renderer. Interception at the browser level and the guard still apply.
      if (over_limit && waiting) send_command(state, &*session_id, "Runtime.runIfWaitingForDebugger");
      break;
  }
}

void handle_internal_answer(EngineState& state, const InternalWaiter& waiter, const CallResult& answer) {
  const std::string& session_id = waiter.session_id;
  switch (waiter.kind) {
    case Continuation::fetch_start:
      state.startup_fetch = answer ? 1 : 0;
      break;
    case Continuation::auto_attach_start:
      state.startup_attach = answer ? 1 : 0;
      break;
    case Continuation::session_attach:
      guard_call_answered(state, session_id, answer.has_value());
      break;
    case Continuation::session_fetch:
      if (answer)
        if (TabRecord* tab = state.tab_of_session(session_id)) tab->interception_ready = true;
      guard_call_answered(state, session_id, answer.has_value());
      break;
    case Continuation::freeze: {
      if (waiter.lock_round != state.lock_round) break;
      auto entry = state.sessions.find(session_id);
      auto attempts = state.freezing.find(session_id);
      if (entry == state.sessions.end()) {
        state.freezing.erase(session_id);
      } else if (answer) {
        state.freezing.erase(session_id);
        state.frozen.insert(session_id);
      } else if (attempts == state.freezing.end() || attempts->second < 2) {
        freeze_page(state, session_id);
      } else {
        state.freezing.erase(attempts);
        state.guard_lock_failed = true;
        const std::string* target = &entry->second.target_id;
        if (entry->second.in_tab)
          if (TabRecord* tab = state.find_tab(entry->second.tab_id)) target = &tab->target_id;
        close_target(state, *target);
      }
      break;
    }
    case Continuation::socket_script:
      if (answer && state.sessions.contains(session_id))
        if (auto identifier = devtools_id(*answer, "identifier")) state.script_ids[session_id] = *identifier;
      guard_call_answered(state, session_id, answer.has_value());
      break;
    case Continuation::worker_script:
      guard_call_answered(state, session_id, answer && !answer->contains("exceptionDetails"));
      break;
  }
}

void examine_startup(EngineState& state) {
  if (state.startup_fetch == 0 || state.startup_attach == 0) return state.set_end_reason("unsound");
  if (state.startup_fetch != 1 || state.startup_attach != 1) return;
  if (!state.guard_opened) {
    state.guard_opened = true;
    state.guard->open();
  }
  state.guard->rules_ready();
}

void rearm_after_hand_back(EngineState& state) {
  state.handed = false;
  state.shared->with([](SharedTimes& times) { times.person_since.reset(); });
  state.guard->person_mode(false);
  for (const auto& [session_id, entry] : state.sessions) {
    if (entry.kind != TargetKind::page && entry.kind != TargetKind::iframe) continue;
    add_socket_removal_script(state, session_id);
    send_command(state, &session_id, "WebAuthn.enable", Json{{"enableUI", false}});
    send_command(state, &session_id, "Page.setInterceptFileChooserDialog", Json{{"enabled", true}});
  }
}

}  // namespace vorn::engine
