/*
 * Runs the live feeds as one abortable task per key. An opening command builds a StreamSource,
 * stops the key's earlier feed and spawns agent_events_task or browser_live_task, whose stop
 * handle goes into the matching registry of the state. Both tasks loop over open_feed, read_feed
 * and a growing pause, and report through their sink. They differ in when they give up: the
 * assistant feed retries until it is stopped or the session is gone, while the live view also ends
 * on certain refusals, at the end of the hand-over and after too many failures.
 */
#include "account/streams.hpp"

#include "account/access.hpp"
#include "account/portal_url.hpp"
#include "core/abortable_task.hpp"
#include "core/ids.hpp"
#include "core/utf8.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"
#include "net/http_client.hpp"
#include "net/sse.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

namespace asio = boost::asio;

namespace {

// Caps the service's own refusal text before it reaches the sink.
constexpr std::size_t live_detail_characters = 300;
// A live view that never delivered anything pauses 2, 4, 8, 16, 16 and 16 units, then closes at
// its seventh failure.
constexpr unsigned live_attempts = 7;

// How one attempt to open a feed went.
enum class Opening { open, refused, signed_out, failed };

// The default is a failed attempt, so `OpenedFeed{}` can be returned wherever no answer was
// obtained.
struct OpenedFeed {
  Opening how = Opening::failed;
  std::unique_ptr<HttpStream> stream;  // open, and refused (its body says why)
};

// Token, client, request; a 401 gets one refresh and counts as a failed attempt unless the
// session turned out to be gone.
asio::awaitable<OpenedFeed> open_feed(const StreamSource& source, const std::string& url) {
  const auto token = co_await access_token(*source.client, *source.store, source.server);
  // Both an error and an empty result land here, and neither alone proves that the session is
  // gone, so the store is asked directly.
  if (!token || !*token) {
    // Signed out only when the keychain says so; one that does not answer is a failed attempt.
    const auto stored = co_await source.store->load_async(source.server);
    // The condition groups as `(!stored || *stored)`: an unreadable store or a session that is
    // still there means failed, and only a successful read that finds nothing means signed out.
    co_return OpenedFeed{!stored || *stored ? Opening::failed : Opening::signed_out, nullptr};
  }
  // Each attempt builds its own client for the feed; the shared client serves only the token
  // calls.
  auto client = source.stream_client();
  if (!client) co_return OpenedFeed{};
  auto stream = co_await (*client)->open(event_stream_request(url, **token, source.timings.silence));
  if (!stream) co_return OpenedFeed{};
  const unsigned status = (*stream)->status();
  if (status == 401) {
    const auto refreshed = co_await refresh_tokens(*source.client, *source.store, source.server, **token);
    // Even a successful refresh returns failed: the caller pauses, and its next attempt fetches
    // the token anew through access_token. Only a refresh that succeeds with nothing in it means
    // signed out.
    co_return OpenedFeed{refreshed && !*refreshed ? Opening::signed_out : Opening::failed, nullptr};
  }
  if (status >= 200 && status <= 299) co_return OpenedFeed{Opening::open, std::move(*stream)};
  // The stream is handed over with the refusal because the live view still reads its status and
  // body; the assistant feed drops it and retries.
  co_return OpenedFeed{Opening::refused, std::move(*stream)};
}

// Tells the calling task whether to start its failure count afresh and whether to end instead of
// reconnecting.
struct FeedEnd {
  bool delivered = false;  // at least one piece arrived
  bool stop = false;       // the task ends: stopped, or the handler said so
};

using EventHandler = std::function<bool(SseEvent&)>;  // false ends the task

// Until silence, the end of the body, a failed read or too much unfinished text.
asio::awaitable<FeedEnd> read_feed(HttpStream& stream, std::chrono::milliseconds silence, const EventHandler& handle) {
  // The reader belongs to one connection, so half an event left by a broken connection is never
  // joined to the start of the next.
  SseReader reader;
  FeedEnd end;
  for (;;) {
    auto piece = co_await stream.next(silence);
    // Checked before the piece is used, so a feed stopped during the wait passes no further events
    // to its sink.
    if (co_await was_aborted()) co_return FeedEnd{end.delivered, true};
    if (!piece || piece->empty()) co_return end;
    // Any bytes count, even if they complete no event or only one that the handler drops.
    end.delivered = true;
    for (auto& event : reader.feed(*piece)) {
      if (!handle(event)) co_return FeedEnd{true, true};
    }
    // Measured after the finished events were taken out, so a long feed of complete events never
    // reaches the limit; only one unfinished event can.
    if (reader.pending_size() > stream_pending_limit) co_return end;
  }
}

// A wait that is cancelled leaves by exception, as use_awaitable turns the timer's error into a
// throw, so the caller's loop does not go on to another attempt.
asio::awaitable<void> pause(std::chrono::milliseconds unit, unsigned units) {
  asio::steady_timer timer(co_await asio::this_coro::executor, unit * units);
  co_await timer.async_wait(asio::use_awaitable);
}

// An assistant event as the interface gets it: "hello" and data that is not one JSON object are
// dropped; a named event carries its name as "kind".
std::optional<Json> agent_event_value(const SseEvent& event) {
  if (event.event == "hello") return std::nullopt;
  auto value = parse_json_strict(event.data);
  if (!value || !value->is_object()) return std::nullopt;
  // Overwrites a "kind" already in the data: an event named "tool" with {"a":1} becomes
  // {"a":1,"kind":"tool"}, while "message", the standard's name for an unnamed event, adds
  // nothing.
  if (event.event != "message") (*value)["kind"] = event.event;
  return std::move(*value);
}

// A state event other than "handed" means the hand-over is over.
bool ends_hand_over(const Json& value) {
  // The live view passes on any valid JSON, so arrays and plain values reach this check and must
  // be turned away before the lookups.
  if (!value.is_object()) return false;
  const auto type = value.find("type");
  const auto state = value.find("state");
  // {"type":"state","state":"done"} gives true; a state of "handed", a missing state or one that
  // is not a string gives false and keeps the feed open.
  return type != value.end() && *type == "state" && state != value.end() && state->is_string() && *state != "handed";
}

// The silence bound applies to each piece, not to the whole body. A failed read returns the text
// so far; a JSON object cut off that way does not parse, and refusal_detail then uses its fixed
// sentence.
asio::awaitable<std::string> whole_body(HttpStream& stream, std::chrono::milliseconds silence) {
  std::string body;
  for (;;) {
    auto piece = co_await stream.next(silence);
    if (!piece || piece->empty()) co_return body;
    body += *piece;
  }
}

// Prefers the service's "detail" when it is a string. Otherwise 403 gets the sentence about the
// wrong person, and the caller's other two statuses, 404 and 409, get the one about a browser no
// longer waiting.
std::string refusal_detail(unsigned status, const std::string& body) {
  const auto parsed = parse_json_strict(body);
  if (parsed && parsed->is_object()) {
    const auto detail = parsed->find("detail");
    if (detail != parsed->end() && detail->is_string())
      return first_characters(detail->get<std::string>(), live_detail_characters);
  }
  return status == 403 ? "Only the person this assistant works for can open the browser it handed over"
                       : "This browser isn’t waiting for you any more";
}

// The id is checked before it becomes part of the path. open_agent_stream also calls this, to
// refuse a bad id before it touches a running feed.
std::optional<std::string> agent_events_url(const std::string& server, const std::string& agent_id) {
  if (!is_safe_id(agent_id)) return std::nullopt;
  const auto url = portal_url(server, "/agents/" + agent_id + "/proxy/events");
  if (!url) return std::nullopt;
  return url->href();
}

std::optional<std::string> live_url(const std::string& server, const std::string& agent_id, const std::string& sid) {
  const auto path = browser_live_path(agent_id, sid);
  if (!path) return std::nullopt;
  const auto url = portal_url(server, *path);
  if (!url) return std::nullopt;
  return url->href();
}

}  // namespace

unsigned agent_retry_units(unsigned failures_in_a_row) {
  if (failures_in_a_row == 0) return 0;
  // Counts 1 to 5 give 1, 2, 4, 8 and 16, and from 6 on the answer is 30. Testing the cap first
  // also keeps a large count from shifting past the width of the type.
  return failures_in_a_row > 5 ? 30 : 1u << (failures_in_a_row - 1);
}

// Counts 1, 2 and 3 give 2, 4 and 8; from 4 on it stays at 16.
unsigned live_retry_units(unsigned failures_in_a_row) { return 1u << std::min(failures_in_a_row, 4u); }

// The parameters are taken by value because the task outlives the call that spawned it; the
// handler's references point into this coroutine's own frame.
asio::awaitable<void> agent_events_task(StreamSource source, std::string agent_id,
                                        std::shared_ptr<AgentStreamSink> sink) {
  const auto url = agent_events_url(source.server, agent_id);
  if (!url) co_return;
  const EventHandler pass_on = [&](SseEvent& event) {
    if (auto value = agent_event_value(event)) sink->event(agent_id, std::move(*value));
    // No assistant event ends the feed, so read_feed stops here only when the task is aborted.
    return true;
  };
  unsigned failures = 0;
  for (;;) {
    sink->state(agent_id, "connecting");
    auto feed = co_await open_feed(source, *url);
    if (co_await was_aborted()) co_return;
    if (feed.how == Opening::signed_out) {
      sink->state(agent_id, "closed");
      sink->signed_out();
      co_return;
    }
    // Refused and failed attempts both skip this block and go straight to the pause, whatever the
    // status was.
    if (feed.how == Opening::open) {
      sink->state(agent_id, "open");
      const auto end = co_await read_feed(*feed.stream, source.timings.silence, pass_on);
      if (end.stop) co_return;
      // The increment below turns this into 1, so a feed that had delivered retries after one
      // unit. A connection that opened but sent nothing leaves the count climbing.
      if (end.delivered) failures = 0;
    }
    sink->state(agent_id, "connecting");
    co_await pause(source.timings.retry_unit, agent_retry_units(++failures));
  }
}

asio::awaitable<void> browser_live_task(StreamSource source, std::string agent_id, std::string sid,
                                        std::shared_ptr<LiveViewSink> sink) {
  const auto url = live_url(source.server, agent_id, sid);
  bool ended = false;
  const EventHandler pass_on = [&](SseEvent& event) {
    auto value = parse_json_strict(event.data);
    if (!value) return true;
    // Must be worked out before the value is moved into the sink. The closing event itself is
    // still delivered, followed by "ended", and returning false then ends the task without another
    // state.
    ended = ends_hand_over(*value);
    sink->event(agent_id, sid, std::move(*value));
    if (ended) sink->state(agent_id, sid, "ended", std::nullopt);
    return !ended;
  };
  unsigned failures = 0;
  for (;;) {
    sink->state(agent_id, sid, "connecting", std::nullopt);
    if (!url) co_return;
    auto feed = co_await open_feed(source, *url);
    if (co_await was_aborted()) co_return;
    if (feed.how == Opening::signed_out) {
      sink->state(agent_id, sid, "closed", std::nullopt);
      sink->signed_out();
      co_return;
    }
    if (feed.how == Opening::refused) {
      const unsigned status = feed.stream->status();
      // These three statuses are final. Any other refusal, such as 500, falls through and counts
      // as a failed attempt.
      if (status == 403 || status == 404 || status == 409) {
        const auto body = co_await whole_body(*feed.stream, source.timings.silence);
        if (co_await was_aborted()) co_return;
        sink->state(agent_id, sid, status == 403 ? "refused" : "gone", refusal_detail(status, body));
        co_return;
      }
    }
    bool delivered = false;
    if (feed.how == Opening::open) {
      sink->state(agent_id, sid, "open", std::nullopt);
      const auto end = co_await read_feed(*feed.stream, source.timings.silence, pass_on);
      if (end.stop) co_return;
      delivered = end.delivered;
    }
    if (delivered) {
      // A connection that delivered counts as the first failure of a new row, so the next pause is
      // 2 units and six more failures close the view.
      failures = 1;
    } else if (++failures >= live_attempts) {
      sink->state(agent_id, sid, "closed", "Vorn can’t be reached right now");
      co_return;
    }
    co_await pause(source.timings.retry_unit, live_retry_units(failures));
  }
}

std::optional<std::string> browser_live_path(const std::string& agent_id, const std::string& sid) {
  if (!is_safe_id(agent_id) || !is_browser_id(sid)) return std::nullopt;
  return "/agents/" + agent_id + "/proxy/browser/live/" + sid;
}

void remove_stream(StreamRegistry& registry, const std::string& key) {
  registry.with([&](auto& entries) {
    auto found = entries.find(key);
    if (found == entries.end()) return;
    // The stop handle has to run before the erase, which destroys it.
    found->second();
    entries.erase(found);
  });
}

StreamSource stream_source(const AppState& st, asio::any_io_executor executor, StreamTimings timings) {
  // The address is read once here, so a feed keeps it through all its reconnects. Client and store
  // are shared pointers, which keeps them alive for as long as the task holds the source.
  return StreamSource{server_url(st), st.client, st.token_store,
                      [executor] { return stream_client(executor); }, timings};
}

namespace {

// Replaces an entry without calling the old handle, which is why both openers run remove_stream
// first.
void register_stream(StreamRegistry& registry, const std::string& key, AbortHandle handle) {
  registry.with([&](auto& entries) { entries[key] = std::move(handle); });
}

}  // namespace

std::expected<void, std::string> open_agent_stream(AppState& st, asio::any_io_executor executor, StreamSource source,
                                                   const std::string& agent_id, std::shared_ptr<AgentStreamSink> sink) {
  // Checked before anything is stopped, so a bad id leaves the running feed alone.
  if (!agent_events_url(source.server, agent_id)) return std::unexpected(std::string("no such assistant"));
  remove_stream(st.agent_streams, agent_id);
  register_stream(st.agent_streams, agent_id,
                  spawn_abortable(executor, agent_events_task(std::move(source), agent_id, std::move(sink))));
  return {};
}

std::expected<void, std::string> open_live_stream(AppState& st, asio::any_io_executor executor, StreamSource source,
                                                  const std::string& agent_id, const std::string& sid,
                                                  std::shared_ptr<LiveViewSink> sink) {
  if (!browser_live_path(agent_id, sid)) return std::unexpected(std::string("no such browser"));
  // Live views are keyed by the browser id alone, so opening the same sid for another assistant
  // replaces the earlier view.
  remove_stream(st.live_streams, sid);
  register_stream(st.live_streams, sid,
                  spawn_abortable(executor, browser_live_task(std::move(source), agent_id, sid, std::move(sink))));
  return {};
}

CommandResult events_open_command(CommandContext& ctx) {
  auto executor = ctx.app.runtime().executor();
  return to_response(open_agent_stream(*ctx.st, executor, stream_source(*ctx.st, executor), ctx.args.text("agentId"),
                                       agent_stream_sink(ctx.app)));
}

// Answers null whether or not a feed was open, so closing twice is no error.
CommandResult events_close_command(CommandContext& ctx) {
  remove_stream(ctx.st->agent_streams, ctx.args.text("agentId"));
  return Json(nullptr);
}

CommandResult browser_live_open_command(CommandContext& ctx) {
  auto executor = ctx.app.runtime().executor();
  return to_response(open_live_stream(*ctx.st, executor, stream_source(*ctx.st, executor), ctx.args.text("agentId"),
                                      ctx.args.text("sid"), live_view_sink(ctx.app)));
}

CommandResult browser_live_close_command(CommandContext& ctx) {
  remove_stream(ctx.st->live_streams, ctx.args.text("sid"));
  return Json(nullptr);
}

}  // namespace vorn
