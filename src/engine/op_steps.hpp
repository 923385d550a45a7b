#pragma once
// The steps browser operations share: asking the engine's loop, the session check, waiting for
// the current tab to stop loading, and running the engine's scripts in the page's own world.
#include "engine/browser_error.hpp"
#include "engine/engine.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorn::engine {

template <class T>
using Step = std::expected<T, OpError>;

// DevTools calls for coroutines, taking their arguments by reference: g++ 12 may destroy a
// temporary that owns memory twice when it appears in a co_await expression, so callers name
// what they pass (the same goes for lambdas with owning captures given to ask_engine).
boost::asio::awaitable<CallResult> devtools_call(const EngineHandle& engine, const std::string* session_id,
                                                 std::string_view method, const Json& params, Duration deadline);
boost::asio::awaitable<CallResult> tab_devtools_call(const EngineHandle& engine, std::uint32_t tab,
                                                     std::string_view method, const Json& params, Duration deadline);

// An operation's own members before the executor adds its tail.
struct OpSuccess {
  Json answer = Json{{"ok", true}};
  bool with_state = false;   // `state` and `notes` go after the operation's own members
  bool whole_limit = false;  // over 1,000,000 bytes the operation fails with too_big instead
  std::optional<std::string> payload;
};
using OpOutcome = Step<OpSuccess>;
inline OpSuccess ok_with_state() { return OpSuccess{.with_state = true}; }
inline OpSuccess with_view(Json view, Json answer = Json{{"ok", true}}) {
  answer["view"] = std::move(view);
  return OpSuccess{std::move(answer)};
}

boost::asio::awaitable<void> pause_for(Duration length);

// A job on the loop whose dropped reply (the engine ended) is no_session.
template <class Fn>
boost::asio::awaitable<Step<EngineHandle::RunResult<Fn>>> ask_engine(const EngineHandle& engine, Fn fn) {
  auto result = co_await engine.run(std::move(fn));
  if (!result) co_return std::unexpected(OpError::plain("no_session"));
  co_return std::move(*result);
}

// {locked, handed, handed_ever}: who has the browser and whether its pages are locked.
Json state_object(const EngineState& state);
// The tab list of answers: one {tab, url, title, active} per tab in table order.
Json tab_list(EngineState& state);

// What an operation answers for a refused place: load_failed for a place the guard could not
// reach (with `url`), else address_refused with the place's `target` and `why`.
OpError refusal_error(const Refusal& refusal, const std::string& url);
// Whether refusal_error reads the refusal as a load failure.
bool refusal_is_load_failure(const Refusal& refusal);
// What an act (a click, a new tab) answers when the guard refused where it sent a page: as
// refusal_error, except that a name the guard found no address for is the load failure a browser
// on its own reports, net::ERR_NAME_NOT_RESOLVED; the refusal stays in the notes. An open is
// refused such a name before any page is asked for, and answers the refusal.
OpError act_refusal_error(const Refusal& refusal, const std::string& url);
bool act_refusal_is_load_failure(const Refusal& refusal);

// The current page as operations find it.
struct Place {
  std::uint32_t tab = 0;
  std::string session_id;
  std::string frame_id;
  std::string address;
  std::string title;
};
// no_page (with lost) without a usable current tab; the refusal of a navigation that followed the
// last act on the page (answered once); the refusal the guard's own page shown stands for; and
// load_failed when its last load failed (unless `failed_load_too`, for leaving such a page).
Step<Place> place_lookup(EngineState& state, bool failed_load_too = false);
// The `lost` member no_page carries.
OpError no_page_error(const EngineState& state);

// handed while the person has the browser.
boost::asio::awaitable<Step<void>> session_check(const EngineHandle& engine);
// Posts of the current tab's page held after the operation that caused them answered: the next
// operation on the page answers them (needs_approval, detail "posted") and does nothing else, so
// no later `ok` hides one. Posts to `answered_here` are the asker's own to answer.
boost::asio::awaitable<Step<void>> untold_posts_check(const EngineHandle& engine,
                                                      std::optional<std::string> answered_here = std::nullopt);
// Waits up to 10 s for the current tab to stop loading and its requests to be decided.
boost::asio::awaitable<Step<Place>> navigation_wait(const EngineHandle& engine, bool failed_load_too = false);
// Waits up to `limit` for the tab to be quiet: not loading, nothing held, 0.4 s without change.
boost::asio::awaitable<Step<void>> settle_wait(const EngineHandle& engine, std::uint32_t tab, Duration limit);

// The engine's isolated world in a frame: its execution context id (no_world when none).
boost::asio::awaitable<Step<std::int64_t>> page_world(const EngineHandle& engine, const std::string& session_id,
                                                      const std::string& frame_id);
// A self-calling script's value; `failure_word` names a failed run.
boost::asio::awaitable<Step<Json>> page_expression(const EngineHandle& engine, const std::string& session_id,
                                                   std::int64_t context, const std::string& expression,
                                                   std::string_view failure_word);
// A function script called with one argument; its value (a promise's, once it settles).
boost::asio::awaitable<Step<Json>> page_function(const EngineHandle& engine, const std::string& session_id,
                                                 std::int64_t context, std::string_view declaration,
                                                 const Json& argument, std::string_view failure_word);

// Sets the lock (the first mode stays) and waits up to 10 s for every page and worker to freeze.
boost::asio::awaitable<Step<void>> lock_and_freeze(const EngineHandle& engine, LockMode mode);

}  // namespace vorn::engine
