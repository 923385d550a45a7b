#include "engine/tabs.hpp"

#include "core/url.hpp"
#include "core/utf8.hpp"

namespace vorn::engine {

using namespace std::chrono_literals;

namespace {

constexpr Duration settle_quiet = 400ms;
// How long a navigation the page asked for may take to start before the tab is taken as staying:
// a request the browser dropped (a refused scheme, say) starts nothing and tells nothing.
constexpr Duration asked_navigation_start = 5s;
constexpr Duration rate_window_length = 60s;
constexpr std::size_t rate_window_limit = 30;
// A page may send itself on once, or change its mind once (a script's second thought); asking
// three times is a page that keeps sending itself on.
constexpr std::uint32_t navigations_of_a_mover = 3;

std::string_view before_fragment(std::string_view address) { return address.substr(0, address.find('#')); }

}  // namespace

std::string web_origin(std::string_view address) {
  auto url = parse_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host) return {};
  return url->origin();
}

TabSummary tab_summary(bool person_has_browser, const TabRecord* tab, std::string_view address, std::string_view title) {
  std::string cut = first_characters(address, address_characters);
  if (!tab || person_has_browser || page_differs(*tab)) return TabSummary{web_origin(cut), {}, true};
  return TabSummary{std::move(cut), first_characters(title, title_characters), false};
}

bool page_differs(const TabRecord& tab) {
  if (tab.person_page) return true;
  if (!tab.person_address) return false;
  return before_fragment(*tab.person_address) != before_fragment(tab.shown_address());
}

std::optional<CurrentTabInfo> current_tab_info(EngineState& state) {
  TabRecord* tab = state.current();
  if (!tab) return std::nullopt;
  return CurrentTabInfo{tab->session_id,
                        tab->shown_address(),
                        tab->id,
                        web_origin(tab_summary(state.handed, tab, tab->shown_address(), tab->title).address),
                        state.read_generation,
                        state.handed,
                        is_locked(state)};
}

void note_page_reaction(EngineState& state, const std::string* session_id, std::string_view frame_id) {
  std::optional<std::uint32_t> tab_id;
  if (auto frame = state.frames.find(std::string(frame_id)); frame != state.frames.end()) tab_id = frame->second.tab_id;
  else if (auto session = session_id ? state.sessions.find(*session_id) : state.sessions.end();
           session != state.sessions.end() && session->second.in_tab)
    tab_id = session->second.tab_id;
  if (TabRecord* tab = tab_id ? state.find_tab(*tab_id) : nullptr) ++tab->reactions;
}

std::optional<PageMarks> page_marks(EngineState& state, std::uint32_t tab_id) {
  TabRecord* tab = state.find_tab(tab_id);
  if (!tab) return std::nullopt;
  return PageMarks{tab->reactions, tab->held_posts, tab->posts_let_through, tab->questions_refused,
                   tab->documents_shown};
}

std::vector<Json> take_untold_posts(EngineState& state) {
  TabRecord* tab = state.current();
  if (!tab || state.handed) return {};
  std::vector<Json> notes;
  for (auto& post : std::exchange(tab->untold_posts, {})) notes.push_back(std::move(post.note));
  return notes;
}

void told_posts(EngineState& state, std::uint32_t tab_id, const std::string& address) {
  TabRecord* tab = state.find_tab(tab_id);
  if (!tab) return;
  std::erase_if(tab->untold_posts, [&](const UntoldPost& post) { return post.address == address; });
}

void let_page_scripts_run(EngineState& state, const std::string& session_id) {
  state.frozen.erase(session_id);
  send_command(state, &session_id, "Emulation.setScriptExecutionDisabled", Json{{"value", false}});
}

void refreeze_page(EngineState& state, const std::string& session_id) {
  if (!is_locked(state) || state.frozen.contains(session_id) || state.freezing.contains(session_id)) return;
  freeze_page(state, session_id);
}

bool tab_differs(EngineState& state, std::uint32_t tab_id) {
  TabRecord* tab = state.find_tab(tab_id);
  return !tab || state.handed || page_differs(*tab);
}

bool current_tab_differs(EngineState& state) {
  TabRecord* tab = state.current();
  return tab && (state.handed || page_differs(*tab));
}

bool tab_request_held(const EngineState& state, std::uint32_t tab_id) {
  for (const auto& [key, entry] : state.requests)
    for (const auto& hop : entry.hops)
      if (hop.tab == tab_id && hop.decision.kind == Decision::Kind::pending && !hop.held.empty()) return true;
  return false;
}

namespace {

// A navigation of the tab is loading, held at the interception, or asked for by its page and not
// started yet: the settle after an act and an open's wait for its page both ask this one question.
bool navigation_under_way(EngineState& state, const TabRecord& tab) {
  return tab.loading || tab_request_held(state, tab.id) ||
         (tab.navigation_asked_at && state.now() - *tab.navigation_asked_at < asked_navigation_start);
}

}  // namespace

TabSettled tab_settled(EngineState& state, std::uint32_t tab_id) {
  TabRecord* tab = state.find_tab(tab_id);
  if (!tab) return TabSettled::gone;
  if (navigation_under_way(state, *tab) || state.now() - tab->last_change < settle_quiet) return TabSettled::busy;
  return TabSettled::settled;
}

bool keeps_moving_on(const TabRecord& tab) { return tab.navigations_requested >= navigations_of_a_mover; }

TabSettled navigation_settled(EngineState& state, std::uint32_t tab_id, std::uint64_t shown_before) {
  TabSettled settled = tab_settled(state, tab_id);
  if (settled != TabSettled::busy) return settled;
  const TabRecord& tab = *state.find_tab(tab_id);
  if (tab.documents_shown == shown_before) return TabSettled::busy;
  if (keeps_moving_on(tab)) return TabSettled::settled;
  if (!tab.shown_loaded_at || state.now() - *tab.shown_loaded_at < settle_quiet) return TabSettled::busy;
  // A navigation the document shown never asked for is one the page it replaced started just
  // before it went: the page shown is the answer, and that navigation is refused when the wait ends.
  if (tab.navigations_requested == 0) return TabSettled::settled;
  return navigation_under_way(state, tab) ? TabSettled::busy : TabSettled::settled;
}

void blank_tab(EngineState& state, std::uint32_t tab_id) {
  if (TabRecord* tab = state.find_tab(tab_id)) tab->person_address = "about:blank";
}

std::vector<std::string> blank_other_tabs(EngineState& state, std::uint32_t tab_id) {
  std::vector<std::string> sessions;
  for (auto& tab : state.tabs) {
    if (tab.id == tab_id) continue;
    tab.person_address = "about:blank";
    sessions.push_back(tab.session_id);
  }
  return sessions;
}

void watch_finished(EngineState& state, std::uint32_t tab_id, const std::optional<std::string>& request_key, bool force) {
  TabRecord* tab = state.find_tab(tab_id);
  if (!tab) return;
  std::uint8_t old_watch = std::exchange(tab->watch, 2);
  if (request_key) {
    auto loader = std::exchange(tab->loader_id, std::nullopt);
    if (loader && *loader == *request_key && (force || old_watch == 0)) {
      // The page now shown is the watched navigation's own result.
      if (old_watch != 0) tab->title.clear();
      tab->person_page = false;
      if (state.handed_ever) tab->person_address = tab->shown_address();
      else tab->person_address.reset();
    }
  }
  if (page_differs(*tab)) tab->person_page = true;
}

std::optional<std::string> back_address(EngineState& state) {
  auto& history = state.policy.history;
  if (!history.empty()) history.pop_back();
  if (history.empty()) return std::nullopt;
  return history.back();
}

bool rate_refused(EngineState& state) {
  Instant now = state.now();
  auto& window = state.rate_window;
  while (!window.empty() && now - window.front() > rate_window_length) window.pop_front();
  if (window.size() >= rate_window_limit) return true;
  window.push_back(now);
  return false;
}

bool freezable(TargetKind kind) {
  return kind == TargetKind::page || kind == TargetKind::iframe || kind == TargetKind::worker ||
         kind == TargetKind::shared_worker;
}

void lock_engine(EngineState& state, LockMode mode) {
  if (state.lock == LockMode::none) state.lock = mode;
  for (auto& tab : state.tabs) tab.may_hold_typed = true;
  state.guard_lock_failed = !state.guard->lock();
  std::vector<std::string> to_freeze;
  for (const auto& [session_id, entry] : state.sessions) {
    if (!freezable(entry.kind) || state.frozen.contains(session_id) || state.freezing.contains(session_id)) continue;
    // A worker held at its start is as still as a frozen one. A held page or frame is frozen as
    // any other: released, it runs with its scripts off.
    bool held_worker = state.arming.contains(session_id) && entry.kind != TargetKind::page && entry.kind != TargetKind::iframe;
    if (held_worker) state.frozen.insert(session_id);
    else to_freeze.push_back(session_id);
  }
  for (const auto& session_id : to_freeze) freeze_page(state, session_id);
}

void freeze_page(EngineState& state, const std::string& session_id) {
  auto entry = state.sessions.find(session_id);
  if (entry == state.sessions.end()) return;
  ++state.freezing[session_id];
  InternalWaiter waiter{Continuation::freeze, session_id, state.lock_round};
  if (entry->second.kind == TargetKind::worker || entry->second.kind == TargetKind::shared_worker) {
    send_command(state, &session_id, "Debugger.enable");
    call_command(state, &session_id, "Debugger.pause", Json::object(), state.freeze_deadline, std::move(waiter));
  } else {
    call_command(state, &session_id, "Emulation.setScriptExecutionDisabled", Json{{"value", true}},
                 state.freeze_deadline, std::move(waiter));
  }
}

LockSettled lock_settled(EngineState& state) {
  if (state.guard_lock_failed || state.lock == LockMode::none) return LockSettled::failed;
  for (const auto& [session_id, entry] : state.sessions)
    if (freezable(entry.kind) && !state.frozen.contains(session_id)) return LockSettled::not_yet;
  return LockSettled::frozen;
}

bool is_locked(const EngineState& state) { return state.lock != LockMode::none || state.lock_pending; }

void unlock_engine(EngineState& state) {
  state.lock = LockMode::none;
  state.lock_pending = false;
  ++state.lock_round;
  state.frozen.clear();
  state.freezing.clear();
  state.guard_lock_failed = false;
  for (const auto& [session_id, entry] : state.sessions) {
    if (entry.kind == TargetKind::page || entry.kind == TargetKind::iframe) {
      send_command(state, &session_id, "Emulation.setScriptExecutionDisabled", Json{{"value", false}});
    } else if ((entry.kind == TargetKind::worker || entry.kind == TargetKind::shared_worker) &&
               !state.arming.contains(session_id)) {
      // Disabling alone both resumes a paused worker and cancels a pause it has not reached yet.
      // A resume does neither safely: the pause may still be pending (the worker would stop later,
      // for good), and a disable after it, reaching a worker that had paused inside a promise
      // reaction, crashed the renderer holding its pages.
      send_command(state, &session_id, "Debugger.disable");
      // One that came while locked is still held at its start.
      send_command(state, &session_id, "Runtime.runIfWaitingForDebugger");
    }
  }
}

void hand_over(EngineState& state) {
  state.handed = true;
  state.handed_ever = true;
  state.policy.allowed_next.reset();
  state.noticed_origin.reset();
  for (auto& tab : state.tabs) {
    tab.person_page = true;
    tab.person_address = tab.shown_address();
  }
  state.guard->person_mode(true);
  Instant now = state.now();
  state.shared->with([&](SharedTimes& times) { times.person_since = now; });
  for (const auto& [session_id, entry] : state.sessions) {
    if (entry.kind != TargetKind::page && entry.kind != TargetKind::iframe) continue;
    if (auto script = state.script_ids.extract(session_id))
      send_command(state, &session_id, "Page.removeScriptToEvaluateOnNewDocument", Json{{"identifier", script.mapped()}});
    send_command(state, &session_id, "Page.setInterceptFileChooserDialog", Json{{"enabled", false}});
    send_command(state, &session_id, "WebAuthn.disable");
  }
}

}  // namespace vorn::engine
