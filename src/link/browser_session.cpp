/*
 * Runs one browser session for one link request, from claiming the host's slot to releasing it. An
 * open request is checked, the slot is claimed together with a new guard, Chrome is launched on
 * the blocking pool with the guard's address, and the engine starts on the DevTools pipe. Four
 * watchers then race, and the first to finish gives the reason for the end unless a release has
 * recorded its own. The session object in the slot is the shared state: a release from elsewhere
 * reaches the running coroutine through its stop signal, stop reason and stop function.
 */
#include "link/browser_session.hpp"

#include "browserhost/chromium_front.hpp"
#include "browserhost/guard.hpp"
#include "core/race.hpp"
#include "engine/browser_error.hpp"
#include "engine/devtools_pipe.hpp"
#include "engine/engine.hpp"
#include "net/site_rules.hpp"
#include "ground/blocking_job.hpp"
#include "linkops/link_ops.hpp"
#include "link/app_link_host.hpp"
#include "link/link_frame.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

namespace vorn {

namespace asio = boost::asio;
using engine::browser_error_answer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto chrome_check_interval = std::chrono::milliseconds(200);
// Checked on the 200 ms passes of check_limits, so the real spacing is a multiple of those: with
// passes at 0, 200, 400 and 600 ms, the limits are looked at near 0 and 600.
constexpr auto limit_check_interval = std::chrono::milliseconds(500);
constexpr auto drain_limit = std::chrono::seconds(5);
constexpr std::string_view no_chrome_sentence = "Chromium isn't installed on this computer";
constexpr std::string_view rules_failed_sentence = "the browser's rules couldn't be set";

struct OpenFields {
  std::string id;
  std::vector<std::string> values;
};

// A missing or null value means no private values and gives an empty list. Anything other than an
// array of strings within the limit gives nullopt, which the caller turns into bad_request.
std::optional<std::vector<std::string>> read_values(const Json* value) {
  std::vector<std::string> values;
  if (!value || value->is_null()) return values;
  if (!value->is_array() || value->size() > private_values_limit) return std::nullopt;
  for (const Json& item : *value) {
    if (!item.is_string()) return std::nullopt;
    values.push_back(item.get<std::string>());
  }
  return values;
}

// The fields of `session.open`, or the code of its refusal.
std::expected<OpenFields, std::string_view> read_open_fields(const LinkRequest& request) {
  auto id = request.object.find("session");
  if (id == request.object.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
      id->get_ref<const std::string&>().size() > session_id_limit)
    return std::unexpected("bad_request");
  auto values = read_values(json_field(request, "private"));
  if (!values) return std::unexpected("bad_request");
  const Json* profile = json_field(request, "profile");
  if (profile && !profile->is_string()) return std::unexpected("bad_request");
  // A kept profile is a recognised kind that is not offered, so it is told apart from a mistake:
  // "kept" gives unsupported, "other" gives bad_request, and a request without a profile is
  // accepted like "throwaway".
  if (profile && *profile == "kept") return std::unexpected("unsupported");
  if (profile && *profile != "throwaway") return std::unexpected("bad_request");
  return OpenFields{id->get<std::string>(), std::move(*values)};
}

Json started_answer(const std::string& product) {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["product"] = product;
  answer["name"] = "Chromium";
  answer["engine"] = "1";
  answer["caps"] = browser_caps();
  return answer;
}

Json launch_failed_answer(const std::string& sentence) {
  Json extras = Json::object();
  extras["detail"] = sentence;
  return browser_error_answer("launch_failed", extras);
}

Json event_line(std::string_view event) { return Json{{"event", std::string(event)}}; }

Json ended_line(const std::string& why) {
  Json line = event_line("ended");
  line["why"] = why;
  return line;
}

// The newline ends the JSON line for the reader. False means the stream did not take it, which
// forward_events treats as the assistant having gone.
asio::awaitable<bool> send_line(RequestStream& stream, const Json& value) {
  std::string line = dump_compact(value);
  line.push_back('\n');
  co_return co_await stream.send(link_kind::data, std::move(line)) == LinkSend::sent;
}

asio::awaitable<void> pause(Clock::duration length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  // A cancelled timer comes back as an error value, so the wait ends early without throwing.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Everything of a session that has got as far as its slot.
struct Run {
  // Not owned: the host must outlive the coroutines that hold this Run.
  AppLinkHost* host = nullptr;
  std::shared_ptr<RequestStream> stream;
  std::shared_ptr<BrowserSession> session;
  GuardHandle guard;
  std::shared_ptr<engine::SessionNotes> notes;
  std::shared_ptr<ChromeChild> chrome;
  std::shared_ptr<const engine::EngineHandle> engine;
  // Set once Chrome has been launched, so the time spent launching does not count towards the
  // session limit.
  Clock::time_point launched{};
};

// The two failures differ in the answer: busy is sent under its own code, refused goes out as
// launch_failed.
enum class Claim { claimed, refused, busy };

// Claims the slot and starts the guard in one go, so no second session can slip in between.
Claim claim_slot(AppLinkHost& host, Run& run, const std::string& id, std::optional<HolderToken>& holder) {
  return host.browser->slot.with([&](std::shared_ptr<BrowserSession>& held) {
    // Tested ahead of the held session, so a host that is stopping or switched off refuses even
    // while its slot is taken.
    if (!host.browser_on || host.browser->stopping || host.switched_off) return Claim::refused;
    if (held) return Claim::busy;
    // The token goes on to launch, which gives it up when the launch job has returned. If the
    // guard cannot start, it is given up right here.
    holder.emplace(take_holder(host.browser->holders));
    // The sink shares ownership of the notes, so a refusal reported late still has a valid place
    // to be written.
    auto sink = [notes = run.notes](const std::string& target, const std::string& reason) {
      notes->with([&](engine::NotesRecord& record) { note_refusal(record.refusals, target, reason); });
    };
    GuardConfig config = guard_config(sink);
    if (host.guard_target_check) config.target_check = host.guard_target_check;
    config.connection_executors = host.guard_connections;
    auto guard = guard_start(host.executor, std::move(config));
    if (!guard) {
      holder.reset();
      return Claim::refused;
    }
    (*guard)->refresh_own_networks();
    run.guard = *guard;
    auto session = std::make_shared<BrowserSession>();
    session->id = id;
    session->close_guard = [guard = *guard] { guard->close_guard(); };
    run.session = session;
    // Published last, with the id and close_guard already set, so whoever finds the session in the
    // slot can release it at once.
    held = std::move(session);
    return Claim::claimed;
  });
}

// Whether the engine has made its browser-level rules, checking meanwhile that Chrome still runs.
asio::awaitable<std::string> chrome_stops(std::shared_ptr<ChromeChild> chrome) {
  while (chrome_running(*chrome)) co_await pause(chrome_check_interval);
  co_return std::string(engine::chrome_stopped);
}
asio::awaitable<std::string> engine_starts(std::shared_ptr<const engine::EngineHandle> engine) {
  // Awaited into a named value: g++ 12 miscompiles a co_await inside a condition here.
  const bool started = co_await engine->started();
  // An empty string stands for success, because launch takes any text from the race as a failure
  // sentence.
  co_return started ? std::string() : std::string(rules_failed_sentence);
}
asio::awaitable<std::string> start_limit(Clock::duration limit) {
  co_await pause(limit);
  co_return std::string(engine::chrome_silent);
}

std::string first_text(std::variant<std::string, std::string, std::string> outcome) {
  // The alternatives have the same type, so std::get by type would not compile; visiting takes the
  // text whichever branch won.
  return std::visit([](std::string& text) { return std::move(text); }, outcome);
}

// A free coroutine taking its arguments by value: g++ 12 destroys the captures of a lambda
// coroutine handed to co_spawn twice.
asio::awaitable<void> end_engine(std::shared_ptr<const engine::EngineHandle> running, std::string reason) {
  co_await running->end(reason);
}

// Starts the engine and publishes it in the session; its stop from a release goes through here.
void start_session_engine(Run& run, engine::PipeReady ready) {
  engine::EngineStart start;
  start.pipe = std::move(ready.pipe);
  start.leftover = std::move(ready.leftover);
  start.guard = engine::guard_control_for(run.guard);
  start.notes = run.notes;
  start.params.cache_folder = run.host->cache_dir;
  start.params.bring_forward = [chrome = run.chrome] { return bring_to_front(*chrome); };
  auto engine = std::make_shared<const engine::EngineHandle>(engine::start_engine(run.host->executor, std::move(start)));
  run.engine = engine;
  // Other requests reach the engine through the session in the slot, not through this Run.
  run.session->engine.with([&](auto& slot) { slot = engine; });
  auto executor = run.host->executor;
  run.session->stop_engine.with([&](auto& stop) {
    // The weak pointer makes a stop after the engine has gone do nothing. Ending is spawned on the
    // host's executor, so the releasing thread does not wait for it.
    stop = [engine = std::weak_ptr<const engine::EngineHandle>(engine), executor](const std::string& reason) {
      if (auto running = engine.lock()) asio::co_spawn(executor, end_engine(running, reason), asio::detached);
    };
  });
}

// Steps from the launch to the started engine; the failure sentence otherwise.
asio::awaitable<std::expected<std::string, std::string>> launch(Run& run, const std::vector<std::string>& values,
                                                                std::optional<HolderToken> holder) {
  AppLinkHost& host = *run.host;
  if (!host.chrome_executable) co_return std::unexpected(std::string(no_chrome_sentence));
  LaunchRequest request{*host.chrome_executable, host.cache_dir, run.guard->address(), host.extra_switches};
  auto session = run.session;
  // The job borrows `request` from this coroutine's frame, which stays in place while the job is
  // awaited. The session is captured by value, so its child slot stays alive for the launch.
  auto job = [&request, session] { return launch_chrome(request, session->child); };
  auto launched = co_await run_blocking_job(*host.blocking, job);
  holder.reset();
  // The outer result says whether the job delivered at all, the inner one whether Chrome was
  // launched; the inner error supplies its own sentence.
  if (!launched) co_return std::unexpected(std::string(engine::chrome_stopped));
  if (!*launched) co_return std::unexpected(launched->error());
  run.launched = Clock::now();
  run.chrome = (*launched)->chrome;
  // Looked up on each call rather than once, since Chrome starts and ends helper processes while
  // it runs.
  run.guard->recognise_browser([pid = run.chrome->pid] { return chrome_processes(pid); });

  engine::PipeEnds pipe{std::move((*launched)->to_chrome), std::move((*launched)->from_chrome)};
  // Lets the wait on the pipe end when Chrome exits, instead of running on to the start limit.
  auto exited = [chrome = run.chrome] { return !chrome_running(*chrome); };
  auto outcome = co_await engine::open_devtools_pipe(std::move(pipe), exited, host.limits.start);
  if (std::holds_alternative<engine::ChromeExited>(outcome)) co_return std::unexpected(std::string(engine::chrome_stopped));
  if (auto* sentence = std::get_if<std::string>(&outcome)) co_return std::unexpected(std::move(*sentence));
  auto& ready = std::get<engine::PipeReady>(outcome);
  std::string product;
  // Copied out before `ready` is moved into the engine. A version without a product text leaves
  // this empty and is not a failure.
  if (auto found = ready.version.find("product"); found != ready.version.end() && found->is_string())
    product = found->get<std::string>();

  start_session_engine(run, std::move(ready));
  // A release during the launch may have come before stop_engine was set, with no engine to stop.
  // The raised signal is what remains of it, so the engine is ended here.
  if (run.session->stop.raised()) co_await run.engine->end("stopped");
  // Handed over before the wait below, so the private values are in the engine's policy before the
  // caller hears that the session is open.
  auto hand_values = [values](engine::EngineState& state) { state.policy.private_values = values; };
  co_await run.engine->run(hand_values);

  // Whichever comes first decides: the rules are set, the time is up, or Chrome exits. The limit
  // is counted anew after the one for the pipe, so with the default of 20 seconds the two waits
  // can take about 40 together.
  auto waited =
      first_text(co_await first_of(engine_starts(run.engine), start_limit(host.limits.start), chrome_stops(run.chrome)));
  if (!waited.empty()) {
    // When Chrome dies, the engine's failure or the time limit may still win the race. Looking
    // again reports the exit as the cause.
    if (!chrome_running(*run.chrome)) co_return std::unexpected(std::string(engine::chrome_stopped));
    co_return std::unexpected(std::move(waited));
  }
  co_return product;
}

// The branches of the watch; each ends with the reason it saw.
asio::awaitable<std::string> until_released(std::shared_ptr<BrowserSession> session) {
  co_await session->stop.wait();
  // The signal can be raised without a recorded reason, so there is a fallback.
  co_return session->stop_reason.copy().value_or("stopped");
}
asio::awaitable<std::string> until_input_ends(std::shared_ptr<RequestStream> stream) {
  for (;;) {
    // What arrives is read and dropped; the end of the input is the event awaited here.
    auto input = co_await stream->next_input();
    if (!input) co_return std::string("assistant");
  }
}
asio::awaitable<std::string> forward_events(std::shared_ptr<RequestStream> stream,
                                            std::shared_ptr<const engine::EngineHandle> engine) {
  for (;;) {
    auto notice = co_await engine->next_notice();
    // No further notice means the engine has ended. If it gives no reason for that, the session is
    // reported as unsound.
    if (!notice) co_return engine->end_reason().value_or("unsound");
    const bool sent = co_await send_line(*stream, *notice);
    if (!sent) co_return std::string("assistant");
  }
}
// The Run is taken by value, so this branch keeps its own hold on the stream, Chrome and the
// engine across its pauses.
asio::awaitable<std::string> check_limits(Run run) {
  const BrowserLimits limits = run.host->limits;
  auto last_limit_check = Clock::now() - limit_check_interval;  // the first check at once
  for (;;) {
    if (run.stream->cancelled()) co_return std::string("assistant");
    if (!chrome_running(*run.chrome)) co_return std::string("chrome_gone");
    const auto now = Clock::now();
    if (now - last_limit_check >= limit_check_interval) {
      last_limit_check = now;
      const auto times = run.engine->shared().copy();
      // While `person_since` is set, the handed limit replaces the idle one. With the defaults, 15
      // minutes without use ends a session as idle, whereas a person may keep the browser for 35
      // minutes before it ends as too_long.
      if (times.person_since) {
        if (now - *times.person_since >= limits.handed) co_return std::string("too_long");
      } else if (now - times.last_use >= limits.idle) {
        co_return std::string("idle");
      }
      // Applies in both states: with the default of 45 minutes, an older session ends even if a
      // person took over a minute ago.
      if (now - run.launched >= limits.session) co_return std::string("too_long");
      // After 10 seconds without a window, by default, the caller is sent window_closed first, and
      // the session then ends with the same reason as when Chrome exits.
      if (times.emptied_since && now - *times.emptied_since >= limits.windowless) {
        const Json closed = event_line("window_closed");
        co_await send_line(*run.stream, closed);
        co_return std::string("chrome_gone");
      }
    }
    co_await pause(chrome_check_interval);
  }
}

std::string watch_outcome(std::variant<std::string, std::string, std::string, std::string> outcome) {
  return std::visit([](std::string& text) { return std::move(text); }, outcome);
}

asio::awaitable<void> drain_events(std::shared_ptr<const engine::EngineHandle> engine) {
  for (;;) {
    auto notice = co_await engine->next_notice();
    if (!notice) co_return;
  }
}

asio::awaitable<void> watch_and_end(Run run) {
  std::string why = watch_outcome(co_await first_of(until_released(run.session), until_input_ends(run.stream),
                                                   forward_events(run.stream, run.engine), check_limits(run)));
  // A release names itself first, also when the engine it stops ended before the release raised
  // the stop signal; a close records its reason before it releases.
  const auto stop_reason = run.session->stop_reason.copy();
  if (run.session->stop.raised() || stop_reason) why = stop_reason.value_or("stopped");
  // Needed whichever branch won: after an idle limit or a lost assistant, for instance, the engine
  // is still running.
  co_await run.engine->end(why);
  // The remaining notices are read and dropped until the engine has no more. The 5 second limit
  // keeps a silent engine from holding up the release of the slot.
  co_await first_of(drain_events(run.engine), pause(drain_limit));
  const Json ended = ended_line(why);
  co_await send_line(*run.stream, ended);
  // Comes after the ended line, and names the session because another release may already have
  // emptied the slot.
  release_browser(*run.host->browser, run.session);
}

}  // namespace

asio::awaitable<void> send_browser_error(RequestStream& stream, std::string_view code) {
  const Json answer = browser_error_answer(code);
  co_await link_send_json(stream, answer);
}

// The shared pointer keeps the session usable if it is released while the request works on it. A
// request that gives no session text gets whichever session is running; one that does must match
// its id.
std::shared_ptr<BrowserSession> request_session(const AppLinkHost& host, const LinkRequest& request) {
  auto session = host.browser->slot.copy();
  if (!session) return nullptr;
  auto named = request.object.find("session");
  if (named != request.object.end() && named->is_string() && named->get_ref<const std::string&>() != session->id)
    return nullptr;
  return session;
}

// Lasts as long as the browser: it returns when the session is over, not when it has opened.
// Refusals and failures are sent on the stream, so the returned result is the same default value
// in each case.
asio::awaitable<LinkOpResult> open_browser_session(AppLinkHost& host, std::shared_ptr<RequestStream> stream,
                                                   LinkRequest request) {
  auto fields = read_open_fields(request);
  if (!fields) {
    co_await send_browser_error(*stream, fields.error());
    co_return LinkOpResult{};
  }
  Run run;
  run.host = &host;
  run.stream = stream;
  run.notes = std::make_shared<engine::SessionNotes>();
  std::optional<HolderToken> holder;
  const Claim claim = claim_slot(host, run, fields->id, holder);
  if (claim != Claim::claimed) {
    co_await send_browser_error(*stream, claim == Claim::busy ? "busy" : "launch_failed");
    co_return LinkOpResult{};
  }
  auto started = co_await launch(run, fields->values, std::move(holder));
  if (!started) {
    // A launch cut short by the session's release says nothing about the browser.
    if (!run.session->stop.raised()) host.launch_failure.with([&](auto& text) { text = started.error(); });
    const Json failed = launch_failed_answer(started.error());
    // The claimed slot has to be given back on this path. It is freed before the answer goes out,
    // so a caller that tries again on hearing of the failure does not meet its own dead session as
    // busy.
    release_browser(*host.browser, run.session);
    co_await link_send_json(*stream, failed);
    co_return LinkOpResult{};
  }
  run.session->product.with([&](auto& product) { product = *started; });
  // A successful start clears the sentence left by an earlier failure, which would otherwise
  // outlive its cause.
  host.launch_failure.with([](auto& text) { text.reset(); });
  const Json answer = started_answer(*started);
  // Sent before the watchers start, so the caller reads this answer ahead of the first event line.
  co_await link_send_json(*stream, answer);
  co_await watch_and_end(std::move(run));
  co_return LinkOpResult{};
}

}  // namespace vorn
