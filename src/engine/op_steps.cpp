/*
 * Provides the steps that browser operations are built from: DevTools calls, looks at the engine's
 * state, waits, and the errors they answer with. State is read and changed inside functions handed
 * to the engine, and the coroutines carry only copied results between such visits. Waits repeat a
 * short look, pause on a timer and look again until a deadline. Before acting on a page,
 * place_lookup or navigation_wait yields its session and frame; page_world turns those into a
 * script context, which page_expression and page_function need.
 */
#include "engine/op_steps.hpp"

#include "core/utf8.hpp"
#include "engine/interception.hpp"
#include "net/site_rules.hpp"
#include "engine/tabs.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn::engine {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t listed_address_characters = 2000;
constexpr Duration navigation_limit = 10s;
constexpr Duration navigation_poll = 25ms;
constexpr Duration settle_first_pause = 80ms;
constexpr Duration freeze_limit = 10s;
constexpr Duration freeze_poll = 10ms;

// Unwraps a script's answer, which can fail in three ways: the call itself failed, the script
// threw, or it gave no value. A call that timed out or met a navigation keeps that word as its
// detail; the rest report the caller's failure_word.
Step<Json> script_value(const CallResult& answer, std::string_view failure_word) {
  if (!answer) {
    if (answer.error() == "navigating" || answer.error() == "timeout")
      return std::unexpected(OpError::with_detail("action_failed", answer.error()));
    return std::unexpected(OpError::with_detail("action_failed", failure_word));
  }
  if (answer->contains("exceptionDetails")) return std::unexpected(OpError::with_detail("action_failed", failure_word));
  auto result = answer->find("result");
  // A script returning undefined has a result without a value and fails here, while one returning
  // null has a value and passes as JSON null.
  if (result == answer->end() || !result->is_object() || !result->contains("value"))
    return std::unexpected(OpError::with_detail("action_failed", failure_word));
  return (*result)["value"];
}

}  // namespace

asio::awaitable<CallResult> devtools_call(const EngineHandle& engine, const std::string* session_id,
                                          std::string_view method, const Json& params, Duration deadline) {
  // A null session_id sends the command outside any page session, as creating a tab requires.
  return engine.call(session_id ? std::optional(*session_id) : std::nullopt, std::string(method), params, deadline);
}

asio::awaitable<CallResult> tab_devtools_call(const EngineHandle& engine, std::uint32_t tab, std::string_view method,
                                              const Json& params, Duration deadline) {
  return engine.tab_call(tab, std::string(method), params, deadline);
}

asio::awaitable<void> pause_for(Duration length) {
  // The timer runs on the coroutine's own executor, so the wait suspends this coroutine and leaves
  // the thread free for other work.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(length);
  co_await timer.async_wait(asio::use_awaitable);
}

Json state_object(const EngineState& state) {
  Json object = Json::object();
  // Without a lock the field is null rather than false; otherwise it holds the mode's name.
  object["locked"] = state.lock == LockMode::none ? Json(nullptr) : Json(lock_mode_name(state.lock));
  object["handed"] = state.handed;
  object["handed_ever"] = state.handed_ever;
  return object;
}

Json tab_list(EngineState& state) {
  Json list = Json::array();
  for (const auto& tab : state.tabs) {
    TabSummary summary = tab_summary(state.handed, &tab, tab.shown_address(), tab.title);
    Json entry = Json::object();
    entry["tab"] = tab.id;
    entry["url"] = first_characters(summary.address, listed_address_characters);
    entry["title"] = summary.title;
    // With no current tab the empty optional equals no id, so every entry is inactive.
    entry["active"] = state.current_tab == tab.id;
    list.push_back(std::move(entry));
  }
  return list;
}

OpError no_page_error(const EngineState& state) {
  OpError error = OpError::plain("no_page");
  error.extras["lost"] = state.lost;
  return error;
}

namespace {

// The address whose load failed rather than the browser's error page; only its origin when it
// carries one of the person's private values.
std::string failed_address(const EngineState& state, const TabRecord& tab) {
  // value_or returns a new string, not a reference into the tab; binding it to this const
  // reference keeps it alive until the function returns.
  const std::string& address = tab.unreachable_address.value_or(tab.shown_address());
  TabSummary summary = tab_summary(state.handed, &tab, address, tab.title);
  // A withheld summary's address is used as it stands; the search for private values matters only
  // for an address that would otherwise be shown in full.
  if (summary.withheld || find_private_values(address, state.policy.private_values).empty()) return summary.address;
  return web_origin(address);
}

// The refusal an act answers, the tab's count of refused navigations being `acted` when it began:
// the last navigation refused since to a place the page does not go to on its own. Such a place
// was refused before any act, or the page's script asked for it again and again (a timer's
// retries, whenever they began): one try of the page's handler is the act's.
std::optional<Refusal> refusal_caused_since(const TabRecord& tab, std::uint64_t acted) {
  // A place the script asked for once can still be the act's doing; from the second request on it
  // counts as the page's own.
  constexpr std::uint32_t retried = 2;
  auto own = [&tab](const std::string& place) {
    auto asked = tab.script_navigations.find(place);
    return tab.own_refusals.contains(place) || (asked != tab.script_navigations.end() && asked->second >= retried);
  };
  // Runs from the newest refusal back and stops at the first one not newer than the act, which
  // relies on counts rising through the list. With acted at 3 and counts 2, 4, 5, it tries 5, then
  // 4, and stops at 2.
  for (auto it = tab.refused_navigations.rbegin(); it != tab.refused_navigations.rend() && it->count > acted; ++it)
    if (!own(it->refusal.target)) return it->refusal;
  return std::nullopt;
}

}  // namespace

bool act_refusal_is_load_failure(const Refusal& refusal) {
  return refusal_is_load_failure(refusal) || refusal.why == refusal_reason(refusal::no_answer);
}

OpError act_refusal_error(const Refusal& refusal, const std::string& url) {
  // A name that got no answer is told as a load failure after an act, whereas refusal_error would
  // report it as address_refused.
  if (refusal.why != refusal_reason(refusal::no_answer)) return refusal_error(refusal, url);
  OpError error = OpError::with_detail("load_failed", "net::ERR_NAME_NOT_RESOLVED");
  error.extras["url"] = first_characters(url, listed_address_characters);
  return error;
}

bool refusal_is_load_failure(const Refusal& refusal) {
  return refusal.why == refusal_reason(refusal::no_connection) || refusal.why == "refused";
}

OpError refusal_error(const Refusal& refusal, const std::string& url) {
  // The guard's page for a site none of whose addresses took a connection, or one of its answers
  // that refuses nothing by rule (every connection taken, say): a load failure, as a browser on
  // its own would report it.
  const bool unreachable = refusal.why == refusal_reason(refusal::no_connection);
  if (refusal_is_load_failure(refusal)) {
    OpError error = OpError::with_detail("load_failed", unreachable ? "net::ERR_CONNECTION_FAILED" : "net::ERR_FAILED");
    error.extras["url"] = first_characters(url, listed_address_characters);
    return error;
  }
  // A refusal by rule names the refused place and the reason instead of the address asked for,
  // since a redirect may have led to a different host.
  OpError error = OpError::plain("address_refused");
  error.extras["target"] = refusal.target;
  error.extras["why"] = refusal.why;
  return error;
}

Step<Place> place_lookup(EngineState& state, bool failed_load_too) {
  TabRecord* tab = state.current();
  // A tab showing something other than a web page is answered as if there were no page at all.
  if (!tab || tab->problem.kind == LoadProblem::Kind::not_web) return std::unexpected(no_page_error(state));
  // The mark is taken out before the search, so a refusal found is told once and the next lookup
  // goes on to the page itself. When none is found the mark is put back, because a refusal may
  // still arrive while navigation_wait keeps looking.
  if (auto acted = std::exchange(tab->acted_at, std::nullopt)) {
    if (auto refused = refusal_caused_since(*tab, *acted))
      return std::unexpected(act_refusal_error(*refused, failed_address(state, *tab)));
    tab->acted_at = acted;
  }
  // failed_load_too lifts this check and the load error below, but not the refusal an act caused
  // above. Going back uses it to leave a page that never loaded.
  if (tab->guard_page && !failed_load_too) {
    const Refusal refusal{destination_of(tab->address).target(), std::string(refusal_reason(*tab->guard_page))};
    return std::unexpected(refusal_error(refusal, failed_address(state, *tab)));
  }
  TabSummary summary = tab_summary(state.handed, tab, tab->shown_address(), tab->title);
  if (tab->problem.kind == LoadProblem::Kind::error && !failed_load_too) {
    OpError error = OpError::with_detail("load_failed", tab->problem.text);
    error.extras["url"] = first_characters(failed_address(state, *tab), listed_address_characters);
    return std::unexpected(std::move(error));
  }
  return Place{tab->id, tab->session_id, tab->main_frame_id, std::move(summary.address), std::move(summary.title)};
}

asio::awaitable<Step<void>> untold_posts_check(const EngineHandle& engine, std::optional<std::string> answered_here) {
  auto take = [answered_here = std::move(answered_here)](EngineState& state) {
    // Runs in the same visit as the take and before it, so that take_untold_posts sees its effect.
    // Whatever is then taken fails the step with needs_approval and is listed under posted; an
    // empty take passes.
    if (answered_here && state.current_tab) told_posts(state, *state.current_tab, *answered_here);
    return take_untold_posts(state);
  };
  auto taken = co_await engine.run(std::move(take));
  if (!taken || taken->empty()) co_return Step<void>{};
  OpError error = OpError::with_detail("needs_approval", "posted");
  error.extras["posted"] = Json(std::move(*taken));
  co_return std::unexpected(std::move(error));
}

asio::awaitable<Step<void>> session_check(const EngineHandle& engine) {
  auto handed = co_await ask_engine(engine, [](EngineState& state) { return state.handed; });
  if (!handed) co_return std::unexpected(handed.error());
  if (*handed) co_return std::unexpected(OpError::plain("handed"));
  co_return Step<void>{};
}

asio::awaitable<Step<Place>> navigation_wait(const EngineHandle& engine, bool failed_load_too_given) {
  // Lambdas below capture copies: g++ 12 mishandles lambdas capturing a coroutine's parameters.
  const bool failed_load_too = failed_load_too_given;
  Instant deadline = engine.now() + navigation_limit;
  for (;;) {
    struct Look {
      Step<Place> place;
      bool loading = false;
      bool held = false;
    };
    auto look = co_await ask_engine(engine, [failed_load_too](EngineState& state) {
      Look look{place_lookup(state, failed_load_too)};
      // Where a page keeps sending itself is no part of what it shows now.
      if (look.place && !keeps_moving_on(*state.find_tab(look.place->tab))) {
        look.loading = state.find_tab(look.place->tab)->loading;
        look.held = tab_request_held(state, look.place->tab);
      }
      return look;
    });
    if (!look) co_return std::unexpected(look.error());
    if (!look->place || (!look->loading && !look->held)) co_return std::move(look->place);
    // At the deadline a page that is merely loading is still usable and its place is returned, but
    // a held request means the page may yet be replaced, so that fails as navigating.
    if (engine.now() >= deadline) {
      if (look->held) co_return std::unexpected(OpError::with_detail("action_failed", "navigating"));
      co_return std::move(look->place);
    }
    co_await pause_for(navigation_poll);
  }
}

asio::awaitable<Step<void>> settle_wait(const EngineHandle& engine, std::uint32_t tab_given, Duration limit) {
  const std::uint32_t tab = tab_given;
  // A navigation caused by the preceding act may not have begun yet; without this pause the first
  // look could find the old page settled. The limit is counted from after the pause.
  co_await pause_for(settle_first_pause);
  Instant deadline = engine.now() + limit;
  for (;;) {
    auto settled = co_await ask_engine(engine, [tab](EngineState& state) { return tab_settled(state, tab) != TabSettled::busy; });
    if (!settled) co_return std::unexpected(settled.error());
    // Running out of time is no error here: the caller goes on with the page as it is.
    if (*settled || engine.now() >= deadline) co_return Step<void>{};
    co_await pause_for(navigation_poll);
  }
}

asio::awaitable<Step<std::int64_t>> page_world(const EngineHandle& engine, const std::string& session_id,
                                               const std::string& frame_id) {
  // An isolated world shares the page's document but not its script variables, so the page's own
  // scripts cannot redefine what ours call. The context belongs to the document shown now and ends
  // with it, so a new document needs a new call.
  const Json params{{"frameId", frame_id}, {"worldName", "vorn"}};
  CallResult answer = co_await devtools_call(engine, &session_id, "Page.createIsolatedWorld", params, call_deadline);
  if (answer) {
    auto context = answer->find("executionContextId");
    if (context != answer->end() && context->is_number_integer() && context->get<std::int64_t>() >= 0)
      co_return context->get<std::int64_t>();
  }
  co_return std::unexpected(OpError::with_detail("action_failed", "no_world"));
}

asio::awaitable<Step<Json>> page_expression(const EngineHandle& engine, const std::string& session_id,
                                            std::int64_t context, const std::string& expression,
                                            std::string_view failure_word) {
  // Promises are not awaited here; a script that returns one belongs in page_function.
  const Json params{{"expression", expression}, {"contextId", context}, {"returnByValue", true}};
  CallResult answer = co_await devtools_call(engine, &session_id, "Runtime.evaluate", params, call_deadline);
  co_return script_value(answer, failure_word);
}

asio::awaitable<Step<Json>> page_function(const EngineHandle& engine, const std::string& session_id,
                                          std::int64_t context, std::string_view declaration, const Json& argument,
                                          std::string_view failure_word) {
  // The argument travels as JSON data, not as part of the script text, so quotes or line breaks in
  // it need no escaping. The declared function receives it as its single parameter.
  const Json params{{"functionDeclaration", declaration},
                    {"executionContextId", context},
                    {"arguments", Json::array({Json{{"value", argument}}})},
                    {"returnByValue", true},
                    {"awaitPromise", true}};
  CallResult answer =
      co_await devtools_call(engine, &session_id, "Runtime.callFunctionOn", params, call_deadline);
  co_return script_value(answer, failure_word);
}

asio::awaitable<Step<void>> lock_and_freeze(const EngineHandle& engine, LockMode mode_given) {
  const LockMode mode = mode_given;
  // Locking is asked for once, and the loop then only watches for every part to freeze. A failure
  // or the deadline returns an error without undoing the lock.
  auto locked = co_await ask_engine(engine, [mode](EngineState& state) { lock_engine(state, mode); });
  if (!locked) co_return std::unexpected(locked.error());
  Instant deadline = engine.now() + freeze_limit;
  for (;;) {
    auto settled = co_await ask_engine(engine, [](EngineState& state) { return lock_settled(state); });
    if (!settled) co_return std::unexpected(settled.error());
    if (*settled == LockSettled::frozen) co_return Step<void>{};
    if (*settled == LockSettled::failed || engine.now() >= deadline)
      co_return std::unexpected(OpError::with_detail("action_failed", "lock"));
    co_await pause_for(freeze_poll);
  }
}

}  // namespace vorn::engine
