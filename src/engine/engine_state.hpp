#pragma once
// Everything the engine's event loop owns. Only the loop touches it: other tasks reach it through
// Run requests that the loop executes one at a time, so nothing here takes a lock.
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "engine/approved_send.hpp"
#include "engine/guard_control.hpp"
#include "engine/reply_slot.hpp"
#include "engine/session_notes.hpp"
#include "net/site_rules.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace vorn::engine {

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;
using Duration = SteadyClock::duration;
// The engine reads time only through this, so tests can move it.
using NowFunction = std::function<Instant()>;

// How long one DevTools call of an operation may take.
inline constexpr Duration call_deadline = std::chrono::seconds(10);
// A tab's address and title as the engine keeps and reports them.
inline constexpr std::size_t address_characters = 4000;
inline constexpr std::size_t title_characters = 300;
// The browser window is brought to the front for the person at most this often.
inline constexpr Duration front_spacing = std::chrono::seconds(30);

// A DevTools answer: its result, or a short failure text ("busy", "gone", "timeout", Chrome's
// error message cut to 200 characters).
using CallResult = std::expected<Json, std::string>;

// Times shared with the browser session, each behind the one lock.
struct SharedTimes {
  std::optional<Instant> person_since;  // the person got the browser; cleared at hand-back
  std::optional<Instant> last_front;    // the window was last brought forward for the person; never cleared
  std::optional<Instant> emptied_since;  // the last tab went; cleared when a tab appears
  Instant last_use{};                    // the last operation's start or end
};
using SharedRecord = Locked<SharedTimes>;

// The end reason: the first one set wins.
using EndReasonSlot = Locked<std::optional<std::string>>;

// Targets, in the order their kinds are tested (page and iframe are the kinds at most 1).
enum class TargetKind : std::uint8_t { page, iframe, worker, shared_worker, service_worker, refused, other };

struct SessionEntry {
  std::string target_id;
  bool in_tab = false;
  std::uint32_t tab_id = 0;
  TargetKind kind = TargetKind::other;
  std::string document;  // a tab's dedicated worker's: the document its tab showed when it started
};

struct FrameEntry {
  std::string address;
  std::uint32_t tab_id = 0;
};

// Why a tab's page is not a page the assistant can use: not a web address, or a failure text.
struct LoadProblem {
  enum class Kind : std::uint8_t { none, not_web, error } kind = Kind::none;
  std::string text;
  bool operator==(const LoadProblem&) const = default;
};

// One refused navigation of a tab: where it went and why, and the tab's count of refused
// navigations with it.
struct RefusedNavigation {
  Refusal refusal;
  std::uint64_t count = 0;
};

// A post of a tab's page held after the operation that caused it answered.
struct UntoldPost {
  std::string address;  // as `request_address` gives it
  Json note;            // {method, host, path}, the path left out for a private frame
};

// The page's marks when a click's submit was taken over by the page, and when.
struct KeptSubmit {
  std::uint64_t reactions = 0;
  std::uint64_t held_posts = 0;
  std::uint64_t posts_let_through = 0;
  std::uint64_t documents_shown = 0;
  Instant at{};
};

// Held by the operation that opened a page until it has answered (TabRecord::answering_open):
// `document` is the tab's documents_shown count of the page it opened, `host` its host (as
// `normalize_host` keys it).
struct OpenAnswer {
  std::uint64_t document = 0;
  std::string host;
};

// A place the document shown asked to go (a GET) and was kept from while its open answered:
// `document` is the tab's documents_shown count of that document.
struct KeptNavigation {
  std::string url;
  std::uint64_t document = 0;
};

struct TabRecord {
  std::uint32_t id = 0;
  std::string target_id;
  std::string session_id;
  std::string main_frame_id;
  std::string address;  // at most 4000 characters
  std::optional<std::string> unreachable_address;
  std::string title;  // at most 300 characters
  std::optional<std::string> pending_address;
  std::optional<std::string> person_address;  // where the person is taken to have left the tab
  std::optional<std::string> loader_id;
  std::optional<std::string> document_request;
  std::optional<int> response_status;  // of the document shown
  // The document shown is the guard's own answer, not the site's: the guard's sentence.
  std::optional<std::string> guard_page;
  // Navigations of the tab's page that were refused (the engine's verdict or the guard's check),
  // with the last one; and their count when an operation last acted on the page, until its
  // reading answers: a refusal counted since then is that operation's answer.
  std::uint64_t navigations_refused = 0;
  std::optional<Refusal> last_refused_navigation;
  std::optional<std::uint64_t> acted_at;
  // Where the document shown went on its own, with no operation acting on it, and was refused (at
  // most 32 places): the page's own retries there (a timer of a shop's page, say) are no act's.
  std::set<std::string> own_refusals;
  // The refused navigations of the tab, newest last (at most 32), each with the count of refused
  // navigations it made: an act's answer is the last one since the act began that the act caused.
  std::deque<RefusedNavigation> refused_navigations;
  // How often the document shown asked by script to go to each place (at most 32 places).
  std::map<std::string, std::uint32_t> script_navigations;
  // The host (as `normalize_host` keys it) of the engine's own navigation of the tab under way:
  // until the browser took it, the page's own navigations elsewhere are refused at once.
  std::optional<std::string> opening;
  // The engine's own open whose answer the document shown is, from the end of the open's wait for
  // as long as that operation holds it: the document's own navigations to other hosts meanwhile
  // are refused at once, keeping it, since Chrome answers no call in a page while a navigation of
  // it is under way, and one to a name that never answers stays under way for the guard's lookup.
  std::weak_ptr<const OpenAnswer> answering_open;
  // The page's own navigation that the open's answer kept it from: the page's act, carried out
  // once the answer is out, unless the tab showed another document by then.
  std::optional<KeptNavigation> kept_navigation;
  // The places the document shown asked to be taken to in its tab (before any fragment; at most
  // 32). The page it replaced may have asked just before it went, and its request come after.
  std::set<std::string> asked_places;
  bool person_page = false;
  // The tab whose page opened this one, until this one shows a document of its own: what the
  // browser posts into it is that page's form.
  std::optional<std::uint32_t> opened_by;
  // The document shown may hold what was typed into it (by the assistant, or by the person before
  // a hand-back): set by every lock, cleared when the engine's own navigation shows a new one.
  bool may_hold_typed = false;
  std::uint8_t watch = 2;  // 2: no watched navigation; 1 or 0: the page differed when one started
  Instant last_change{};
  // Documents the main frame showed, and when the one shown now fired its load event: what the
  // engine's own navigation waits for, whatever else the tab's pages left running.
  std::uint64_t documents_shown = 0;
  std::optional<Instant> shown_loaded_at;
  // When the page shown asked for a navigation of the tab that has not started yet: the renderer
  // tells the ask at once, the browser's start comes later, and a busy machine put more than a
  // settle's quiet between them, so a click on a link answered with the page it left.
  std::optional<Instant> navigation_asked_at;
  // Navigations the page shown asked for (its script, a refresh), whether or not they went.
  std::uint32_t navigations_requested = 0;
  bool loading = false;
  bool interception_ready = false;  // the tab's own Fetch.enable answered
  bool set_up_applied = false;      // a call in the page answered after its set-up was sent
  LoadProblem problem;
  // Counts what shows the page acted: a request it started, a download, a dialog.
  std::uint64_t reactions = 0;
  // Counts main-frame requests the lock refused.
  std::uint64_t lock_refusals = 0;
  // Counts posts of the page itself (a form the browser sends) that were held.
  std::uint64_t held_posts = 0;
  // Counts posts the page's scripts made that went on to the guard's judgement.
  std::uint64_t posts_let_through = 0;
  // Counts the page's questions (confirm, prompt, leaving the page) the engine answered no.
  std::uint64_t questions_refused = 0;
  // Where the page shown let the browser post a form of its own (held): at most 20 addresses.
  std::vector<std::string> posted_by_browser;
  // The page's own posts held since an answer last told of them, at most 20: the next operation
  // on the tab answers them before it acts, so none is lost behind a later `ok`.
  std::vector<UntoldPost> untold_posts;
  // A click whose submit the page took over, and whose post had not come when the click answered:
  // the page may post it yet, which an approved send waits for before it stops the page.
  std::optional<KeptSubmit> kept_submit;
  // The submit buttons (form action and name) whose entry the page shown left out of its post at
  // an approved send: at most 20.
  std::set<std::string> buttons_dropped;

  const std::string& shown_address() const { return pending_address ? *pending_address : address; }
};

enum class LockMode : std::uint8_t { none, typed, approved, handed_back, asked };
std::string_view lock_mode_name(LockMode mode);

// What requests are judged by: the person's private values, what was visited, where forms went,
// and the one main-frame navigation the engine itself starts while locked.
struct RequestPolicy {
  std::vector<std::string> private_values;
  std::deque<std::string> history;  // newest last, at most 200
  std::optional<std::string> current_tab_address;
  std::optional<std::string> allowed_next;
  Instant allowed_next_until{};
  std::unordered_set<std::string> spent;  // addresses approved forms went to, at most 1000
};

// One pause of a request, at the browser's level (no session) or a target's.
struct PausedRequest {
  std::optional<std::string> session_id;
  std::string request_id;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint32_t document_tab = 0;  // the tab a document request would load into; 0 for other requests
};

// A paused request of a document that the tab `tab` left.
struct LeftRequest {
  std::uint32_t tab = 0;
  PausedRequest paused;
};

struct Decision {
  enum class Kind : std::uint8_t { pending, fail, go } kind = Kind::fail;
  std::optional<std::string> body;  // re-sent with the request
  bool plain = false;               // continued exactly as the browser made it
};

// One request of a redirect chain.
struct RequestHop {
  std::string url;
  std::string method;
  std::string host;
  std::vector<PausedRequest> held;  // pauses waiting for the decision
  std::optional<std::string> kept_body;
  Decision decision;
  std::optional<std::uint32_t> tab;
  bool main_frame = false;
  bool approved = false;
  bool page_kept = false;  // refused leaving its page in place, at every level that pauses it
};

struct RequestEntry {
  std::vector<RequestHop> hops;
  std::uint32_t session_pauses = 0;
  std::uint32_t browser_pauses = 0;
  Instant expiry{};
  // The document (loader id) that announced the request, once known: kept with the request, since
  // a page may announce more requests meanwhile than the record of announcements holds.
  std::optional<std::string> document;
};

// The continuations of the engine's own calls, named by what answers them.
enum class Continuation : std::uint8_t {
  fetch_start = 1,        // browser-level Fetch.enable at start
  auto_attach_start = 2,  // browser-level Target.setAutoAttach at start
  session_fetch = 3,      // Fetch.enable of one session
  freeze = 4,             // a freeze of one session
  socket_script = 5,      // the socket-removal script of one session
  worker_script = 6,      // the socket-removal script run in a worker
  session_attach = 7,     // Target.setAutoAttach of one session
};

// An answer to a paused document request, waiting until no worker of its tab is held at its start.
struct HeldAnswer {
  std::uint32_t tab = 0;
  std::optional<std::string> session;
  std::string method;
  Json params;
};

// The response a document came with, as the browser paused it: its status, and the guard's
// sentence when the answer was the guard's own (it bears the guard's mark).
struct DocumentResponse {
  std::optional<int> status;
  std::optional<std::string> guard_sentence;
  std::string address;  // of the request answered
};

struct InternalWaiter {
  Continuation kind;
  std::string session_id;  // the session the call concerned, when it concerned one
  std::uint64_t lock_round = 0;  // a freeze's: the lock it was asked for
};
using Waiter = std::variant<ReplySlot<CallResult>, InternalWaiter>;

struct PendingCall {
  Instant deadline;
  Waiter waiter;
};

struct EngineLinks;  // the loop's queues (engine_links.hpp)

// One destination check of a paused request's hop (request_checks.hpp).
struct CheckStop;  // ends a running check's task
struct RequestCheck {
  std::uint64_t id = 0;
  std::string key;  // the request's
  std::size_t hop = 0;
  std::string host;
  std::uint16_t port = 0;
  std::uint32_t page = 0;   // the tab whose page made the request; 0 for none
  bool navigation = false;  // loads a tab's main frame
  std::shared_ptr<CheckStop> stop;  // once it runs
};

struct RequestChecks {
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, RequestCheck> running;
  std::unordered_map<std::uint32_t, std::size_t> running_per_page;  // navigations not counted
  std::unordered_map<std::uint32_t, std::deque<RequestCheck>> waiting;  // by page, oldest first
  // The document (loader id) that announced each request key, oldest first in the order.
  std::unordered_map<std::string, std::string> documents;
  std::deque<std::string> document_order;
  std::unordered_map<std::uint32_t, std::string> shown;  // the document each tab's main frame shows
  std::unordered_map<std::uint32_t, std::deque<std::string>> left;  // the documents each tab showed before, newest last
};

// One page reading: the fingerprint of each control, in number order.
struct ReadGeneration {
  std::uint64_t gen = 0;
  std::vector<std::string> fingerprints;
};

struct EngineState {
  // Transport
  std::shared_ptr<EngineLinks> links;
  std::uint64_t next_command_id = 100;
  std::unordered_map<std::uint64_t, PendingCall> pending;

  // Targets
  std::unordered_map<std::string, SessionEntry> sessions;
  std::unordered_map<std::string, FrameEntry> frames;
  std::vector<TabRecord> tabs;  // in attachment order
  std::optional<std::uint32_t> current_tab;
  std::uint32_t next_tab_id = 1;
  std::optional<std::uint32_t> changed_tab;  // the current tab's page changed: the loop may send a page notice
  std::uint8_t startup_fetch = 2;  // 2 unanswered, 1 ok, 0 failed
  std::uint8_t startup_attach = 2;
  bool guard_opened = false;
  std::unordered_map<std::string, std::string> script_ids;  // session id to its socket-removal script
  // The name the pages' press judge answers to: unknown to the pages, so none can answer for it.
  std::string press_judge = "vorn-" + new_uuid_hex();
  // Targets held at their start until the calls that guard them have answered: session id to
  // the calls still unanswered.
  std::unordered_map<std::string, std::uint8_t> arming;
  std::vector<HeldAnswer> document_answers;  // in the order they were given
  // The requests that documents a tab left still held, refused once the tab's next document
  // stopped loading: refused as that document came, hundreds of them (a worker's calls) held its
  // own requests back for seconds in the browser.
  std::vector<LeftRequest> left_requests;
  // The responses of documents not shown yet, by their loader (the request that loads them),
  // oldest first in the order; at most 256, read when a tab's main frame shows one.
  std::unordered_map<std::string, DocumentResponse> document_responses;
  std::deque<std::string> document_response_order;
  std::uint64_t lost = 0;  // times the tab table became empty
  // Pages the tab limit closed as they came, by target id: the last 16.
  std::deque<std::string> closed_at_limit;

  // Requests
  RequestPolicy policy;
  std::unordered_map<std::string, RequestEntry> requests;
  std::deque<std::string> request_order;  // keys, oldest first
  RequestChecks checks;
  std::optional<ApprovedSend> approved_send;  // the one form submission allowed to leave
  std::unordered_set<std::string> used_approvals;  // at most 10,000

  // The person and the lock
  bool lock_pending = false;
  bool handed = false;
  bool handed_ever = false;
  LockMode lock = LockMode::none;
  std::unordered_set<std::string> frozen;
  std::unordered_map<std::string, std::uint8_t> freezing;  // session id to freeze attempts
  // Counts unlocks, so that a freeze answered (or timed out) after the lock it served ended
  // neither marks the page frozen nor asks again, which would stop a page the person unlocked.
  std::uint64_t lock_round = 0;
  bool guard_lock_failed = false;
  Duration freeze_deadline = std::chrono::seconds(4);

  // Operations
  std::deque<Instant> rate_window;
  std::uint64_t read_generation = 0;
  std::deque<ReadGeneration> generations;  // the last 8 readings, oldest first
  std::unordered_set<std::string> known_links;  // addresses readings have shown

  // The last page notice
  std::optional<std::string> noticed_origin;
  Instant noticed_at{};

  // Shared with the handle
  std::shared_ptr<GuardControl> guard;
  std::shared_ptr<SessionNotes> notes;
  std::shared_ptr<SharedRecord> shared;
  NowFunction now;

  std::optional<std::string> end_reason;

  TabRecord* find_tab(std::uint32_t id);
  TabRecord* tab_of_session(std::string_view session_id);
  TabRecord* current();
  bool locked() const { return lock != LockMode::none; }
  void set_end_reason(std::string reason);
  // Offers a notice to the session without waiting; dropped when its queue is full.
  void notify(Json notice);
};

// Numbers a command and offers it to the pipe without waiting. A command that cannot be queued
// leaves the engine unsound. Answers the command's id and whether it was queued.
std::pair<bool, std::uint64_t> send_command(EngineState& state, const std::string* session_id, std::string_view method,
                                            const Json& params = Json::object());
// A command whose answer goes to `waiter`, or to the waiter's failure ("busy" with 1024 calls
// pending, "gone" when it could not be queued; an internal waiter then marks the engine unsound).
void call_command(EngineState& state, const std::string* session_id, std::string_view method, const Json& params,
                  Duration deadline, Waiter waiter);

// An answer's result, or its error message cut to 200 characters ("failed" without one).
CallResult answer_of(const Json& message);

}  // namespace vorn::engine
