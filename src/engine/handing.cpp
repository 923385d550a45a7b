/*
 * Moves the browser between the assistant and the person, one coroutine for each direction. Engine
 * state is read and changed in short steps run through the engine, with the slow browser calls
 * awaited between them, so values needed later are copied out first. Handing over replaces or
 * blanks the pages of a locked engine before unlocking it. Handing back rearms and locks first,
 * then wipes secret fields, and reads the page last.
 */
#include "engine/handing.hpp"

#include "engine/attach.hpp"
#include "engine/frame_ids.hpp"
#include "engine/navigation.hpp"
#include "engine/page_scripts.hpp"
#include "engine/snapshot.hpp"
#include "engine/tabs.hpp"

namespace vorn::engine {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Goes through the sessions one after another, each waiting for its answer up to the call
// deadline.
asio::awaitable<void> blank_sessions(const EngineHandle& engine, const std::vector<std::string>& sessions) {
  const Json blank{{"url", "about:blank"}};
  for (const auto& session : sessions) {
    CallResult navigated = co_await devtools_call(engine, &session, "Page.navigate", blank, call_deadline);
    (void)navigated;  // a page that cannot be blanked is left as it is
  }
}

// Empties what the person typed into secret fields in every frame of every page; the count.
asio::awaitable<std::uint64_t> clear_typed_secrets(const EngineHandle& engine) {
  // The ids are copied out because the calls below suspend, and the session table may change
  // meanwhile.
  auto sessions = co_await engine.run([](EngineState& state) {
    std::vector<std::string> pages;
    for (const auto& [session_id, entry] : state.sessions)
      if (entry.kind == TargetKind::page || entry.kind == TargetKind::iframe) pages.push_back(session_id);
    return pages;
  });
  std::uint64_t cleared = 0;
  if (!sessions) co_return cleared;
  const Json none = Json::object();
  const std::string expression = clearing_expression();
  for (const auto& session : *sessions) {
    CallResult tree = co_await devtools_call(engine, &session, "Page.getFrameTree", none, call_deadline);
    // A page or frame that gives no answer is passed over so that the others are still cleared.
    if (!tree) continue;
    for (const auto& frame : collect_frame_ids(*tree)) {
      auto world = co_await page_world(engine, session, frame);
      if (!world) continue;
      auto count = co_await page_expression(engine, session, *world, expression, "act");
      // Adds up what each frame reports: frames answering 2, 0 and something that is no unsigned
      // number add 2 in all.
      if (count && count->is_number_unsigned()) cleared += count->get<std::uint64_t>();
    }
  }
  co_return cleared;
}

}  // namespace

asio::awaitable<OpOutcome> hand_over_browser(const EngineHandle& engine) {
  // A snapshot of the current tab taken in one step, so that its fields belong together although
  // the tab may change during the later awaits.
  struct Facts {
    std::optional<OpError> no_page;
    std::uint32_t tab = 0;
    std::string session_id;
    std::string address;
    std::string title;  // as the tab summary gives it
    bool problem = false;
    bool handed = false;
    bool locked = false;
  };
  auto facts = co_await ask_engine(engine, [](EngineState& state) {
    Facts facts{.handed = state.handed, .locked = state.locked()};
    TabRecord* tab = state.current();
    if (!tab) {
      facts.no_page = no_page_error(state);
      return facts;
    }
    facts.tab = tab->id;
    facts.session_id = tab->session_id;
    facts.address = tab->shown_address();
    facts.title = tab_summary(state.handed, tab, tab->shown_address(), tab->title).title;
    facts.problem = tab->problem.kind != LoadProblem::Kind::none;
    return facts;
  });
  if (!facts) co_return std::unexpected(facts.error());
  // Checked before no_page, so a browser already handed over is reported as such even when it has
  // no current page.
  if (facts->handed) co_return std::unexpected(OpError::plain("handed"));
  if (facts->no_page) co_return std::unexpected(*facts->no_page);

  Instant now = engine.now();
  // The window is raised at most once per front_spacing; a hand-over sooner than that goes on
  // without raising it.
  bool due = engine.shared().with([&](SharedTimes& times) {
    return !times.last_front || now - *times.last_front >= front_spacing;
  });
  if (due) {
    if (!engine.bring_forward()) co_return std::unexpected(OpError::plain("front_failed"));
    // Noted only after the window came forward, so a failed attempt does not hold back the next
    // one.
    engine.shared().with([&](SharedTimes& times) { times.last_front = engine.now(); });
  }

  // Comes before the reload below: while state.handed is set, interception sends a GET to the
  // guard without refusing it for the lock.
  auto handed = co_await ask_engine(engine, [](EngineState& state) { hand_over(state); });
  if (!handed) co_return std::unexpected(handed.error());
  if (facts->locked) {
    // A locked page may have been changed by what the assistant typed: the person starts from
    // the page as it loads afresh, and other tabs are emptied.
    std::uint32_t tab = facts->tab;
    auto others = co_await ask_engine(engine, [tab](EngineState& state) { return blank_other_tabs(state, tab); });
    if (!others) co_return std::unexpected(others.error());
    co_await blank_sessions(engine, *others);
    bool reopened = false;
    // A tab whose load had a problem is not reopened; like a failed reopening, it ends up blank.
    if (!facts->problem) {
      auto opened = co_await open_address(engine, facts->address);
      reopened = opened.has_value();
    }
    if (!reopened) {
      auto blanked = co_await ask_engine(engine, [tab](EngineState& state) { blank_tab(state, tab); });
      if (!blanked) co_return std::unexpected(blanked.error());
      const std::vector<std::string> current{facts->session_id};
      co_await blank_sessions(engine, current);
    }
  }
  // Reached only after the steps for a locked engine: an error returned above skips the unlocking.
  auto unlocked = co_await ask_engine(engine, [](EngineState& state) { unlock_engine(state); });
  if (!unlocked) co_return std::unexpected(unlocked.error());
  OpSuccess success = ok_with_state();
  // Address and title come from the snapshot, so they describe the page as it was at the start,
  // even if its tab has since been blanked.
  success.answer["url"] = web_origin(facts->address);
  success.answer["title"] = facts->title;
  co_return success;
}

asio::awaitable<OpOutcome> hand_back_browser(const EngineHandle& engine, const LinkRequest& request) {
  // Read before anything is changed, so a request with bad limits leaves the browser with the
  // person.
  auto limits = read_page_limits(request, 120, 6000);
  if (!limits) co_return std::unexpected(limits.error());
  auto handed = co_await ask_engine(engine, [](EngineState& state) { return state.handed; });
  if (!handed) co_return std::unexpected(handed.error());
  if (!*handed) co_return std::unexpected(OpError::plain("not_handed"));
  auto rearmed = co_await ask_engine(engine, [](EngineState& state) { rearm_after_hand_back(state); });
  if (!rearmed) co_return std::unexpected(rearmed.error());
  auto locked = co_await lock_and_freeze(engine, LockMode::handed_back);
  // The clearing runs even when the lock did not take: the person's secrets never stay behind.
  std::uint64_t cleared = co_await clear_typed_secrets(engine);
  // The lock's failure is reported only now, after the clearing, and ends the hand-back before any
  // page is read.
  if (!locked) co_return std::unexpected(locked.error());
  // Tabs marked not_web are blanked before the page is read for the answer.
  auto left = co_await ask_engine(engine, [](EngineState& state) {
    std::vector<std::string> sessions;
    for (const auto& tab : state.tabs)
      if (tab.problem.kind == LoadProblem::Kind::not_web) sessions.push_back(tab.session_id);
    return sessions;
  });
  if (!left) co_return std::unexpected(left.error());
  co_await blank_sessions(engine, *left);
  auto view = co_await read_page(engine, *limits);
  OpSuccess success;
  success.answer["cleared"] = cleared;
  // A failed read does not fail the hand-back, which has already taken place: the view is null and
  // the answer carries the state instead.
  if (view) {
    success.answer["view"] = std::move(*view);
  } else {
    success.answer["view"] = nullptr;
    success.with_state = true;
  }
  co_return success;
}

}  // namespace vorn::engine
