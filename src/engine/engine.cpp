/*
 * Runs one session's event loop and the calls other tasks make into it. A handle's coroutine
 * queues a request and waits; the loop, on its own strand, takes Chrome's messages, requests and a
 * timer tick by turns. A call goes out under a number and waits in `pending` until the message
 * with that number, its deadline or the loop's end answers it. The loop runs until an end reason
 * is set; `finish` then closes the queues and lets the waiting callers go.
 */
#include "engine/engine.hpp"

#include "core/race.hpp"
#include "engine/attach.hpp"
#include "engine/cdp_events.hpp"
#include "engine/engine_links.hpp"
#include "engine/interception.hpp"
#include "engine/request_checks.hpp"
#include "engine/tabs.hpp"
#include "engine/uploads.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn::engine {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr Duration tick_interval = 250ms;
constexpr Duration startup_call_deadline = 20s;
constexpr Duration page_notice_spacing = 1s;

// Takes the overdue waiters out of `pending` before answering them: a continuation gets the whole
// state, and a new call recorded there during the walk could invalidate the iterator. A deadline
// equal to now counts as past.
void expire_calls(EngineState& state) {
  Instant now = state.now();
  std::vector<Waiter> expired;
  for (auto entry = state.pending.begin(); entry != state.pending.end();) {
    if (entry->second.deadline <= now) {
      expired.push_back(std::move(entry->second.waiter));
      entry = state.pending.erase(entry);
    } else {
      ++entry;
    }
  }
  for (auto& waiter : expired) {
    CallResult timeout = std::unexpected(std::string("timeout"));
    if (auto* reply = std::get_if<ReplySlot<CallResult>>(&waiter)) reply->answer(timeout);
    else handle_internal_answer(state, std::get<InternalWaiter>(waiter), timeout);
    examine_startup(state);
  }
}

// The entry leaves `pending` before its waiter hears the answer, so a call is answered at most
// once. An unknown number is ignored: it may belong to a command sent without a waiter or to a
// call that has timed out.
void match_answer(EngineState& state, std::uint64_t id, const Json& message) {
  auto entry = state.pending.extract(id);
  if (entry.empty()) return;
  CallResult answer = answer_of(message);
  if (auto* reply = std::get_if<ReplySlot<CallResult>>(&entry.mapped().waiter)) reply->answer(std::move(answer));
  else handle_internal_answer(state, std::get<InternalWaiter>(entry.mapped().waiter), answer);
  examine_startup(state);
}

// While the person has the browser, the assistant hears which site the current tab moved to.
void page_notice(EngineState& state, std::uint32_t tab_id) {
  TabRecord* tab = state.find_tab(tab_id);
  if (!tab) return;
  std::string origin = web_origin(tab_summary(state.handed, tab, tab->shown_address(), tab->title).address);
  if (origin.empty()) return;
  Instant now = state.now();
  // A move inside the spacing is skipped, not put off, and the old origin stays recorded. After a
  // notice for A at 0 s, a change to B at 0.4 s says nothing, but a further change on B at 1.2 s
  // is told, since B still differs from A.
  if (state.noticed_origin && (origin == *state.noticed_origin || now - state.noticed_at < page_notice_spacing)) return;
  state.notify(Json{{"event", "page"}, {"url", origin}});
  state.noticed_origin = std::move(origin);
  state.noticed_at = now;
}

void handle_message(EngineState& state, PipeMessage message) {
  if (std::holds_alternative<FramingFailure>(message)) return state.set_end_reason("unsound");
  if (std::holds_alternative<PipeEnded>(message)) return state.set_end_reason("chrome_gone");
  const Json& value = std::get<Json>(message);
  if (!value.is_object()) return;
  if (auto id = value.find("id"); id != value.end() && id->is_number_unsigned())
    return match_answer(state, id->get<std::uint64_t>(), value);
  auto method = value.find("method");
  if (method == value.end() || !method->is_string()) return;
  const std::string* session_id = nullptr;
  // An event with a malformed session id is dropped whole; passed on without the id, it would look
  // like one at the browser's level.
  if (auto session = value.find("sessionId"); session != value.end()) {
    if (!session->is_string()) return;
    const auto& text = session->get_ref<const std::string&>();
    if (text.empty() || text.size() > 256) return;
    session_id = &text;
  }
  auto params = value.find("params");
  static const Json no_params = Json::object();
  handle_cdp_event(state, session_id, method->get_ref<const std::string&>(), params == value.end() ? no_params : *params);
  if (auto changed = std::exchange(state.changed_tab, std::nullopt)) page_notice(state, *changed);
}

void handle_request(EngineState& state, EngineRequest request) {
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, CallRequest>) {
          // The deadline starts to run here, as the loop takes the request: time spent in the
          // queue is not counted.
          call_command(state, r.session_id ? &*r.session_id : nullptr, r.method, r.params, r.deadline, std::move(r.reply));
        } else if constexpr (std::is_same_v<T, TabCallRequest>) {
          TabRecord* tab = state.find_tab(r.tab);
          if (!tab) return r.reply.answer(std::unexpected(std::string("gone")));
          std::string session = tab->session_id;
          call_command(state, &session, r.method, r.params, r.deadline, std::move(r.reply));
        } else if constexpr (std::is_same_v<T, CheckResultRequest>) {
          handle_check_result(state, r.check, r.key, r.hop, r.refusal);
        } else if constexpr (std::is_same_v<T, RunRequest>) {
          // The job runs to its end before the loop takes anything else, so a slow one delays
          // everything. `done` is answered after it because `run` reads the job's result once that
          // answer arrives.
          r.job(state);
          r.done.answer(true);
        } else {
          state.set_end_reason(std::move(r.reason));
        }
      },
      request);
}

// The outbound queue keeps this order, so Chrome is told to pause requests before it is told to
// attach to targets. The two calls with a continuation are tracked with a deadline; answers to the
// other two are ignored.
void start_up(EngineState& state) {
  send_command(state, nullptr, "Browser.setDownloadBehavior", Json{{"behavior", "deny"}, {"eventsEnabled", true}});
  call_command(state, nullptr, "Fetch.enable", fetch_patterns(), startup_call_deadline,
               InternalWaiter{Continuation::fetch_start, {}});
  send_command(state, nullptr, "Target.setDiscoverTargets", Json{{"discover", true}});
  call_command(state, nullptr, "Target.setAutoAttach", auto_attach_params(true), startup_call_deadline,
               InternalWaiter{Continuation::auto_attach_start, {}});
}

void finish(EngineState& state, EndReasonSlot& slot) {
  auto& links = *state.links;
  drop_all_checks(state);
  state.guard->close();
  // A reason that `end` stored earlier is kept. The slot is filled before the waiters below are
  // let go, so a caller that then hears "gone" can read why.
  slot.with([&](std::optional<std::string>& reason) {
    if (!reason) reason = state.end_reason;
  });
  state.pending.clear();  // every waiting caller sees "gone"
  links.requests.close();
  links.requests.cancel();
  if (!links.outbound.try_send(boost::system::error_code{}, std::string())) links.outbound.close();
  links.inbound.close();
  links.inbound.cancel();
  // `next_notice` takes an empty notice as the end. With 64 notices unread there is no room for
  // that mark, so the queue is closed instead: the reader still gets the 64, and the receive after
  // them fails.
  if (!links.notices.try_send(boost::system::error_code{}, std::nullopt)) links.notices.close();
  links.startup.close();
  links.finished.close();
}

// Each pass handles at most one thing and begins at the next source: pass 0 tries messages, then
// requests, then the tick, while pass 4 (4 % 3 = 1) begins with requests. A flood of messages thus
// cannot shut out callers or timeouts.
asio::awaitable<void> event_loop(std::shared_ptr<EngineState> owned, std::shared_ptr<EndReasonSlot> slot) {
  EngineState& state = *owned;
  auto& links = *state.links;
  start_up(state);
  auto next_tick = SteadyClock::now() + tick_interval;
  unsigned turn = 0;
  while (!state.end_reason) {
    bool handled = false;
    for (unsigned i = 0; i < 3 && !handled; ++i) {
      switch ((turn + i) % 3) {
        case 0:
          handled = links.inbound.try_receive([&](boost::system::error_code error, PipeMessage message) {
            if (!error) handle_message(state, std::move(message));
          });
          break;
        case 1:
          handled = links.requests.try_receive([&](boost::system::error_code error, EngineRequest request) {
            if (!error) handle_request(state, std::move(request));
          });
          // A closed queue still gives out what it holds, so the loop stops for it only when a
          // receive found nothing.
          if (!handled && !links.requests.is_open()) {
            state.set_end_reason("stopped");
            handled = true;
          }
          break;
        default:
          if (SteadyClock::now() >= next_tick) {
            // Counted from now, not from the missed time, so a late loop does not run ticks in a
            // burst: a tick due at 1000 ms but run at 1700 ms puts the next at 1950 ms.
            next_tick = SteadyClock::now() + tick_interval;
            expire_calls(state);
            sweep_requests(state);
            handled = true;
          }
      }
    }
    ++turn;
    // The flag is set before the channel closes, so whoever wakes in `started` reads true. If the
    // loop ends first, `finish` closes the channel with the flag still false.
    if (state.guard_opened && !links.started_ok.exchange(true)) links.startup.close();
    if (handled || state.end_reason) continue;
    co_await links.wake.wait_for(next_tick - SteadyClock::now());
  }
  finish(state, *slot);
}

// Waits while the queue is full, which slows callers to the loop's pace. True means only that the
// request was queued; the wake comes after the send so that the loop finds it.
asio::awaitable<bool> send_request(EngineLinks& links, EngineRequest request) {
  auto [error] = co_await links.requests.async_send(boost::system::error_code{}, std::move(request),
                                                    asio::as_tuple(asio::use_awaitable));
  if (error) co_return false;
  links.wake_loop();
  co_return true;
}

// A request the loop had not taken when it ended stays in the closed queue, neither answered nor
// dropped (a closed channel keeps what it holds): the loop's end answers its waiter instead.
template <class T, class ReplyChannel>
asio::awaitable<std::optional<T>> reply_before_end(EngineLinks& links, ReplyChannel channel) {
  // Nothing is sent on `finished`: its closing fails this receive, and that is the signal. The
  // tuple form makes the error a value instead of an exception.
  auto outcome = co_await first_of(ReplySlot<T>::wait(std::move(channel)),
                                   links.finished.async_receive(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<CallResult> EngineHandle::call(std::optional<std::string> session_id, std::string method, Json params,
                                               Duration deadline) const {
  auto [reply, channel] = ReplySlot<CallResult>::make(links_->strand);
  EngineRequest request =
      CallRequest{std::move(session_id), std::move(method), std::move(params), deadline, std::move(reply)};
  if (!co_await send_request(*links_, std::move(request))) co_return std::unexpected(std::string("gone"));
  auto answer = co_await reply_before_end<CallResult>(*links_, std::move(channel));
  if (!answer) co_return std::unexpected(std::string("gone"));
  co_return std::move(*answer);
}

asio::awaitable<CallResult> EngineHandle::tab_call(std::uint32_t tab, std::string method, Json params,
                                                   Duration deadline) const {
  auto [reply, channel] = ReplySlot<CallResult>::make(links_->strand);
  EngineRequest request = TabCallRequest{tab, std::move(method), std::move(params), deadline, std::move(reply)};
  if (!co_await send_request(*links_, std::move(request))) co_return std::unexpected(std::string("gone"));
  auto answer = co_await reply_before_end<CallResult>(*links_, std::move(channel));
  if (!answer) co_return std::unexpected(std::string("gone"));
  co_return std::move(*answer);
}

asio::awaitable<bool> EngineHandle::run_job(std::function<void(EngineState&)> job) const {
  auto [done, channel] = ReplySlot<bool>::make(links_->strand);
  EngineRequest request = RunRequest{std::move(job), std::move(done)};
  if (!co_await send_request(*links_, std::move(request))) co_return false;
  auto done_answer = co_await reply_before_end<bool>(*links_, std::move(channel));
  co_return done_answer.has_value();
}

// Stores the reason before queuing the request, so `end_reason` gives it at once. Returns when the
// request is queued; `finished` tells when the loop is over.
asio::awaitable<void> EngineHandle::end(std::string reason) const {
  end_reason_->with([&](std::optional<std::string>& slot) {
    if (!slot) slot = reason;
  });
  EngineRequest request = EndRequest{std::move(reason)};
  co_await send_request(*links_, std::move(request));
}

// The end mark is queued once, so the flag remembers it: without it, a second call would wait for
// ever on an open, empty queue.
asio::awaitable<std::optional<Json>> EngineHandle::next_notice() const {
  if (links_->notices_over) co_return std::nullopt;
  auto [error, notice] = co_await links_->notices.async_receive(asio::as_tuple(asio::use_awaitable));
  if (error || !notice) {
    links_->notices_over = true;
    co_return std::nullopt;
  }
  co_return std::move(notice);
}

asio::awaitable<bool> EngineHandle::started() const {
  co_await links_->startup.async_receive(asio::as_tuple(asio::use_awaitable));
  co_return links_->started_ok.load();
}

asio::awaitable<void> EngineHandle::finished() const {
  co_await links_->finished.async_receive(asio::as_tuple(asio::use_awaitable));
}

std::optional<std::string> EngineHandle::end_reason() const { return end_reason_->copy(); }

EngineHandle start_engine(asio::any_io_executor executor, EngineStart start) {
  auto links = std::make_shared<EngineLinks>(executor);
  EngineHandle handle;
  handle.links_ = links;
  handle.sender_ = std::make_shared<RequestSender>(links);
  // Kept weak because the sender itself holds `links`: a strong pointer would form a cycle, the
  // sender would outlive the last handle, and the request queue would not close.
  links->sender = handle.sender_;
  handle.notes_ = start.notes ? start.notes : std::make_shared<SessionNotes>();
  handle.guard_ = start.guard;
  handle.shared_ = start.shared ? start.shared : std::make_shared<SharedRecord>();
  handle.end_reason_ = start.end_reason ? start.end_reason : std::make_shared<EndReasonSlot>();
  handle.operation_lock_ = std::make_shared<AsyncMutex>();
  handle.params_ = std::move(start.params);
  if (!handle.params_.now) handle.params_.now = [] { return SteadyClock::now(); };
  handle.started_at_ = handle.params_.now();
  handle.shared_->with([&](SharedTimes& times) { times.last_use = handle.started_at_; });
  // Files a crashed earlier session left for upload are of no further use.
  if (handle.params_.cache_folder) clear_uploads(*handle.params_.cache_folder);

  // `guard` has no default, unlike the notes and shared records, and `finish` calls through it, so
  // the caller must supply one.
  auto state = std::make_shared<EngineState>();
  state->links = links;
  state->guard = handle.guard_;
  state->notes = handle.notes_;
  state->shared = handle.shared_;
  state->now = handle.params_.now;

  asio::co_spawn(asio::make_strand(executor), cdp_client_task(std::move(start.pipe), std::move(start.leftover), links),
                 asio::detached);
  asio::co_spawn(links->strand, event_loop(std::move(state), handle.end_reason_), asio::detached);
  return handle;
}

}  // namespace vorn::engine

