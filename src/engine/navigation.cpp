#include "engine/navigation.hpp"

#include "engine/interception.hpp"
#include "engine/session_notes.hpp"
#include "engine/tabs.hpp"
#include "core/url.hpp"
#include "net/site_rules.hpp"

#include <algorithm>

namespace vorn::engine {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr Duration navigate_deadline = 30s;
constexpr Duration new_tab_limit = 10s;
constexpr Duration new_tab_poll = 20ms;
constexpr Duration load_limit = 15s;
constexpr Duration load_poll = 25ms;
constexpr Duration back_settle_limit = 20s;

// The guard's refusal of where the opened document went since the watch began (the address
// itself, or a place a redirect, a refresh or the page's script sent it on to), the last one
// refused. Other tabs and the page's other requests are refused too, and none of them is this
// open's answer; nor is a place the guard only failed to reach, which the page shown tells.
std::optional<Refusal> refusal_of_document(SessionNotes& notes) {
  return notes.with([&](NotesRecord& record) -> std::optional<Refusal> {
    const std::string_view no_connection = refusal_reason(refusal::no_connection);
    const RefusalNotes::Watched* last = nullptr;
    for (const auto& place : record.refusals.watched)
      if (!place.whys.empty() && std::find(place.whys.begin(), place.whys.end(), no_connection) == place.whys.end() &&
          (!last || place.noted > last->noted))
        last = &place;
    if (!last) return std::nullopt;
    return Refusal{last->target, last->whys.back()};
  });
}

// A site none of whose addresses accepts a connection shows as a load failure, as a browser on
// its own would report it.
constexpr std::string_view unreachable_site = "net::ERR_CONNECTION_FAILED";

// What the error page a tab shows after an open is, when the guard refused its place since the
// open began (a tunnel it would not make): unreachable (the page then reads as a load failure), or
// the refusal that answers the open. A page that came with an answer is the site's, or the guard's
// own, which the page reading turns into its refusal.
struct GuardAnswered {
  bool unreachable = false;
  std::optional<Refusal> refusal;
};
GuardAnswered guard_answered(EngineState& state, TabRecord& tab) {
  if (tab.response_status) return {};
  const std::string target = destination_of(tab.unreachable_address.value_or(tab.address)).target();
  auto whys = state.notes->with([&](NotesRecord& notes) { return watched_whys(notes.refusals, target); });
  if (whys.empty()) return {};
  if (std::find(whys.begin(), whys.end(), refusal_reason(refusal::no_connection)) != whys.end())
    return GuardAnswered{true, std::nullopt};
  return GuardAnswered{false, Refusal{target, whys.back()}};
}

// The person has had the browser: the page about to be left may be theirs.
void mark_person_page(EngineState& state) {
  if (!state.handed_ever) return;
  if (TabRecord* tab = state.current()) tab->person_page = true;
}

asio::awaitable<Step<std::uint32_t>> current_or_new_tab(const EngineHandle& engine) {
  auto current = co_await ask_engine(engine, [](EngineState& state) {
    return state.current() ? std::optional(state.current()->id) : std::nullopt;
  });
  if (!current) co_return std::unexpected(current.error());
  if (*current) co_return **current;
  const Json blank{{"url", "about:blank"}};
  CallResult made = co_await devtools_call(engine, nullptr, "Target.createTarget", blank, call_deadline);
  if (!made) co_return std::unexpected(OpError::plain("no_page"));
  Instant deadline = engine.now() + new_tab_limit;
  for (;;) {
    auto tab = co_await ask_engine(engine, [](EngineState& state) {
      return state.current() ? std::optional(state.current()->id) : std::nullopt;
    });
    if (!tab) co_return std::unexpected(tab.error());
    if (*tab) co_return **tab;
    if (engine.now() >= deadline) co_return std::unexpected(OpError::plain("no_page"));
    co_await pause_for(new_tab_poll);
  }
}

asio::awaitable<Step<void>> wait_for_load(const EngineHandle& engine, std::uint32_t tab_given,
                                          std::uint64_t shown_before_given) {
  const std::uint32_t tab = tab_given;
  const std::uint64_t shown_before = shown_before_given;
  Instant deadline = engine.now() + load_limit;
  for (;;) {
    auto settled = co_await ask_engine(engine, [tab, shown_before](EngineState& state) {
      return navigation_settled(state, tab, shown_before);
    });
    if (!settled) co_return std::unexpected(settled.error());
    if (*settled != TabSettled::busy || engine.now() >= deadline) co_return Step<void>{};
    co_await pause_for(load_poll);
  }
}

}  // namespace

asio::awaitable<Step<Opened>> open_address(const EngineHandle& engine, const std::string& address) {
  auto asked = co_await ask_engine(engine, [&address](EngineState& state) {
    return std::pair{state.locked(), refuse_private_address(state, address)};
  });
  if (!asked) co_return std::unexpected(asked.error());
  const bool locked = asked->first;
  if (asked->second) co_return std::unexpected(OpError::plain("address_refused"));
  auto rate = co_await ask_engine(engine, [](EngineState& state) { return rate_refused(state); });
  if (!rate) co_return std::unexpected(rate.error());
  if (*rate) co_return std::unexpected(OpError::plain("rate_limited"));

  Destination destination = destination_of(address);
  if (locked) engine.guard().resolve_cache(destination.host, destination.port);
  if (auto refusal = co_await engine.guard().check(destination.host, destination.port)) {
    std::string target = destination.target();
    engine.notes().with([&](NotesRecord& notes) { note_refusal(notes.refusals, target, *refusal); });
    co_return std::unexpected(refusal_error(Refusal{target, std::string(refusal_reason(*refusal))}, address));
  }

  auto tab = co_await current_or_new_tab(engine);
  if (!tab) co_return std::unexpected(tab.error());
  engine.notes().with([&](NotesRecord& notes) { watch_refusals(notes.refusals, destination.target()); });
  struct Before {
    std::uint64_t lock_refusals = 0;
    std::uint64_t documents_shown = 0;
  };
  auto prepared = co_await ask_engine(engine, [&address, tab = *tab](EngineState& state) {
    allow_next_address(state, address, tab);
    TabRecord* record = state.find_tab(tab);
    if (!record) return Before{};
    record->problem = LoadProblem{};
    if (page_differs(*record)) record->person_page = true;
    return Before{record->lock_refusals, record->documents_shown};
  });
  if (!prepared) co_return std::unexpected(prepared.error());
  const std::uint64_t lock_refusals_before = prepared->lock_refusals;

  // A page attached while already running (the browser's first tab) may not have applied its
  // set-up yet, and then reports nothing of a navigation started now. Once it has answered a call
  // in the page, every command sent to it before has taken effect, for good: asked again, the
  // page would answer only once a navigation it started itself ends (Chrome holds a page's calls
  // until then), and a page sending itself to a name that never answers holds it for a lookup.
  auto applied = co_await ask_engine(engine, [tab = *tab](EngineState& state) {
    const TabRecord* record = state.find_tab(tab);
    return record && record->set_up_applied;
  });
  if (!applied) co_return std::unexpected(applied.error());
  if (!*applied) {
    const Json ping{{"expression", "0"}};
    CallResult ready = co_await tab_devtools_call(engine, *tab, "Runtime.evaluate", ping, call_deadline);
    if (ready) co_await engine.run([tab = *tab](EngineState& state) {
      if (TabRecord* record = state.find_tab(tab)) record->set_up_applied = true;
    });
  }
  const Json target{{"url", address}};
  CallResult navigated = co_await tab_devtools_call(engine, *tab, "Page.navigate", target, navigate_deadline);
  std::string error_text;
  std::optional<std::string> loader;
  if (navigated) {
    if (auto text = navigated->find("errorText"); text != navigated->end() && text->is_string()) error_text = text->get<std::string>();
    if (auto id = navigated->find("loaderId"); id != navigated->end() && id->is_string() &&
                                               !id->get_ref<const std::string&>().empty() &&
                                               id->get_ref<const std::string&>().size() <= 256)
      loader = id->get<std::string>();
  }
  // The page this navigation replaces stops sending itself elsewhere once the new document shows;
  // a navigation that failed, or stayed within the document, leaves nothing to wait for.
  if (!navigated || !error_text.empty() || !loader) {
    auto taken = co_await ask_engine(engine, [tab = *tab](EngineState& state) { navigation_taken(state, tab); });
    if (!taken) co_return std::unexpected(taken.error());
  }
  auto noted = refusal_of_document(engine.notes());
  if (!navigated) {
    co_await engine.run([](EngineState& state) { state.policy.allowed_next.reset(); });
    if (noted) co_return std::unexpected(refusal_error(*noted, address));
    co_return std::unexpected(OpError::with_detail("load_failed", navigated.error() == "timeout" ? "timeout" : "navigate"));
  }
  if (!error_text.empty()) {
    // The lock's own refusal (a redirect elsewhere, an address rewritten past recognition) is
    // told as such; only a refusal of this navigation fails it, others are just noted.
    auto by_lock = co_await ask_engine(engine, [tab = *tab, lock_refusals_before](EngineState& state) {
      TabRecord* record = state.find_tab(tab);
      return record && record->lock_refusals != lock_refusals_before;
    });
    if (!by_lock) co_return std::unexpected(by_lock.error());
    if (*by_lock) co_return std::unexpected(OpError::plain("locked"));
    if (noted) co_return std::unexpected(refusal_error(*noted, address));
    if (error_text == "net::ERR_BLOCKED_BY_CLIENT") co_return std::unexpected(OpError::plain("address_refused"));
  }

  auto watch = [tab = *tab, loader](EngineState& state) {
    TabRecord* record = state.find_tab(tab);
    if (!record) return;
    if (loader) record->loader_id = loader;
    else record->loading = false;
  };
  auto watched = co_await ask_engine(engine, std::move(watch));
  if (!watched) co_return std::unexpected(watched.error());
  if (auto waited = co_await wait_for_load(engine, *tab, prepared->documents_shown); !waited)
    co_return std::unexpected(waited.error());
  struct Finished {
    std::optional<int> status;
    std::optional<Refusal> refusal;
    bool shown = false;
  };
  auto hold = std::make_shared<OpenAnswer>();
  auto finish = [tab = *tab, loader, shown_before = prepared->documents_shown,
                 answering = std::weak_ptr<OpenAnswer>(hold)](EngineState& state) {
    // Judged before the watch ends: the places the document went on to are watched until then.
    TabRecord* record = state.find_tab(tab);
    GuardAnswered guard = record ? guard_answered(state, *record) : GuardAnswered{};
    if (guard.unreachable) record->problem = LoadProblem{LoadProblem::Kind::error, std::string(unreachable_site)};
    // The assistant's own navigation shows a page the assistant chose, whoever had the tab before.
    watch_finished(state, tab, loader, !state.handed);
    navigation_taken(state, tab);
    const bool shown = record && record->documents_shown != shown_before;
    // The page now shown is the assistant's answer while the operation holds it, never the person's.
    if (shown && !state.handed) {
      if (auto open = answering.lock()) {
        open->document = record->documents_shown;
        open->host = normalize_host(destination_of(record->address).host);
      }
      record->answering_open = answering;
    }
    // Where the page was still sending itself when the wait ended (a name that never answers, say)
    // is no part of the open: refused, it keeps the page the open answers about, and goes there
    // once the answer is out.
    if (loader) keep_waiting_navigations(state, tab, *loader);
    return Finished{record ? record->response_status : std::nullopt, std::move(guard.refusal), shown};
  };
  auto finished = co_await ask_engine(engine, std::move(finish));
  if (!finished) co_return std::unexpected(finished.error());
  if (finished->refusal) co_return std::unexpected(refusal_error(*finished->refusal, address));
  co_return Opened{*tab, finished->status, finished->shown, std::move(hold)};
}

asio::awaitable<Step<OpenHold>> go_back(const EngineHandle& engine) {
  auto locked = co_await ask_engine(engine, [](EngineState& state) { return state.locked(); });
  if (!locked) co_return std::unexpected(locked.error());
  if (*locked) {
    // Locked pages keep their own history: the browser's could lead to a page the lock forbids.
    auto previous = co_await ask_engine(engine, [](EngineState& state) {
      auto address = back_address(state);
      if (address) mark_person_page(state);
      return address;
    });
    if (!previous) co_return std::unexpected(previous.error());
    if (!*previous) co_return std::unexpected(OpError::plain("no_history"));
    auto opened = co_await open_address(engine, **previous);
    if (!opened) co_return std::unexpected(opened.error());
    co_return std::move(opened->hold);
  }
  // Only loading has to stop: leaving a page that failed to load is what going back is for.
  auto place = co_await navigation_wait(engine, true);
  if (!place) co_return std::unexpected(place.error());
  auto rate = co_await ask_engine(engine, [tab = place->tab](EngineState& state) {
    bool refused = rate_refused(state);
    if (!refused) mark_person_page(state);
    if (TabRecord* record = state.find_tab(tab); record && !refused) record->acted_at = record->navigations_refused;
    return refused;
  });
  if (!rate) co_return std::unexpected(rate.error());
  if (*rate) co_return std::unexpected(OpError::plain("rate_limited"));
  const Json none = Json::object();
  CallResult history = co_await devtools_call(engine, &place->session_id, "Page.getNavigationHistory", none, call_deadline);
  if (!history) co_return std::unexpected(OpError::with_detail("action_failed", "history"));
  const Json& index = (*history)["currentIndex"];
  const Json& entries = (*history)["entries"];
  if (!index.is_number_integer() || index.get<std::int64_t>() < 1 || !entries.is_array() ||
      static_cast<std::size_t>(index.get<std::int64_t>()) > entries.size())
    co_return std::unexpected(OpError::plain("no_history"));
  const Json& entry = entries[static_cast<std::size_t>(index.get<std::int64_t>() - 1)];
  // Chrome names an entry's number `id`; the history call takes it as `entryId`.
  if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_integer())
    co_return std::unexpected(OpError::plain("no_history"));
  const Json chosen{{"entryId", entry["id"]}};
  CallResult moved = co_await devtools_call(engine, &place->session_id, "Page.navigateToHistoryEntry", chosen, call_deadline);
  if (!moved) co_return std::unexpected(OpError::with_detail("action_failed", "back"));
  if (auto settled = co_await settle_wait(engine, place->tab, back_settle_limit); !settled)
    co_return std::unexpected(settled.error());
  co_return OpenHold{};
}

}  // namespace vorn::engine
