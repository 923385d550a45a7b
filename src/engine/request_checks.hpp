#pragma once
// The guard's judgement of paused requests' destinations, each in a task of its own. A name that
// never answers holds its check for the guard's whole lookup limit, so checks are counted per
// page: a page's dead names hold back only that page's own requests, a navigation never waits
// behind any page's requests, and a check whose request was cancelled, whose page (or the page
// whose dedicated worker made it) was left or whose tab went is dropped at once, freeing its place.
#include "engine/engine_state.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace vorn::engine {

// Checks of one page's requests that run at once; more wait their turn.
inline constexpr std::size_t page_check_limit = 32;

// Starts the check (id, stop and the rest are filled in here) or queues it behind its page's.
void start_request_check(EngineState& state, RequestCheck check);
// The check's result came: false when it was dropped meanwhile, and its result counts for nothing.
// Its page's next waiting check starts.
bool end_request_check(EngineState& state, std::uint64_t id);

// Dropped checks, as the (request key, hop) they were for.
using DroppedChecks = std::vector<std::pair<std::string, std::size_t>>;
// The checks of a page's request the browser gave up; navigations are left to finish.
DroppedChecks drop_request_checks(EngineState& state, std::string_view key);
// The tab began the navigation `key`: the browser keeps one navigation a frame, so the checks of
// its other navigations are for requests that no longer exist, whether or not it said so.
DroppedChecks drop_superseded_navigation_checks(EngineState& state, std::uint32_t tab, std::string_view key);
DroppedChecks drop_page_checks(EngineState& state, std::uint32_t page);
// The browser announced a request key as made by the document `loader` (a frame's loader id).
void note_request_document(EngineState& state, std::string key, std::string loader);
// The request `key` was paused for the first time: its entry keeps the document that announced it.
void keep_request_document(EngineState& state, const std::string& key, RequestEntry& entry);
// A dedicated worker of a tab attached: it belongs to the document its tab shows now.
void note_worker_started(EngineState& state, SessionEntry& worker);
// A request paused on a page's `session` with no network id: the browser announces such requests
// (a dedicated worker's) by no document. A dedicated worker lives only as long as the page that
// made it, so they are taken as announced by the document its tab shows while a worker of that
// document runs, and end with that page. Once none runs, they are a left page's: the browser goes
// on pausing requests a worker made after the worker and its page are gone.
void note_unannounced_request(EngineState& state, const std::string& key, const std::string& session);
// Whether the request was announced by a document its page has left: nothing waits for its answer.
bool of_left_page(const EngineState& state, const std::string& key, std::uint32_t page);
// The page's main frame shows the document `loader` now: the checks of requests that other
// documents announced, or that workers of other documents made, are dropped.
DroppedChecks drop_left_page_checks(EngineState& state, std::uint32_t page, std::string_view loader);
// At the engine's end: every running check stops.
void drop_all_checks(EngineState& state);

}  // namespace vorn::engine
