/*
 * Starts Chromium, completes the DevTools handshake over its pipe and hands that pipe to the
 * engine, then lets a test drive the engine with blocking calls. Commands go out through the
 * engine's handle and run() waits for their answers; readings of engine state go in as jobs
 * through with_state, which wait_until repeats. The page helpers build on both: they send a
 * command and then, where the answer alone proves too little, watch the tab's record. The handle,
 * the clock and the doubles are shared by all of this, so the engine has to finish before they go.
 */
#include "engine/support/engine_rig.hpp"

#include "core/race.hpp"
#include "engine/tabs.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <signal.h>

#include <stdexcept>
#include <thread>

namespace vorn::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Covers one command's answer only: navigate may spend 15 s here and then wait_until's own 60 s on
// the loading.
constexpr auto call_deadline = 15s;

// as_tuple turns a cancelled wait into an ignored value instead of an exception, so a pause that
// is given up just returns early.
asio::awaitable<void> pause(std::chrono::milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

EngineRig::EngineRig() {
  // Fixture pages open windows without a click.
  auto launched = launch_test_chromium(cache_.path(), {"--disable-popup-blocking"});
  if (!launched) throw std::runtime_error("Chromium did not start: " + launched.error());
  chrome_ = std::move(*launched);
  engine::PipeEnds pipe{std::move(chrome_->to_chrome), std::move(chrome_->from_chrome)};
  auto chrome = chrome_->chrome;
  auto outcome = run(engine::open_devtools_pipe(std::move(pipe), [chrome] { return !chrome_running(*chrome); }, 20s));
  auto* ready = std::get_if<engine::PipeReady>(&outcome);
  if (!ready) throw std::runtime_error("the DevTools handshake failed");
  version_ = ready->version;
  // bring_forward and now point back into front_ and clock_, so those members must outlive the
  // running engine.
  engine::EngineStart start{.pipe = std::move(ready->pipe),
                            .leftover = std::move(ready->leftover),
                            .guard = guard_,
                            .params = {.cache_folder = cache_.path(), .bring_forward = front_.function(), .now = clock_.function()}};
  handle_ = engine::start_engine(runtime_.executor(), std::move(start));
  if (!run(handle_->started())) throw std::runtime_error("the engine did not start");
}

EngineRig::~EngineRig() {
  if (handle_) {
    // The copy allows handle_ to be emptied first and the end still to be awaited. Chromium is
    // stopped only afterwards, so the engine ends as "closed" and not because its browser
    // vanished.
    auto handle = *handle_;
    handle_.reset();
    run(handle.end("closed"));
    run(handle.finished());
  }
  chrome_.reset();
}

// The minus sign addresses the process group with that id, which takes Chromium's child processes
// along.
void EngineRig::kill_chrome() { ::kill(-chrome_->chrome->pid, SIGKILL); }

// The limit is checked between polls, so a slow job can overrun it, and a state that lasts less
// than the 25 ms sleep can be missed.
bool EngineRig::wait_until(std::function<bool(engine::EngineState&)> predicate, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (with_state([&](engine::EngineState& state) { return predicate(state); })) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

engine::CallResult EngineRig::call(const std::optional<std::string>& session_id, const std::string& method,
                                   Json params) {
  return run(handle().call(session_id, method, std::move(params), call_deadline));
}

engine::CallResult EngineRig::tab_call(std::uint32_t tab, const std::string& method, Json params) {
  return run(handle().tab_call(tab, method, std::move(params), call_deadline));
}

// Gives 0 when no tab appeared within wait_until's 60 s; RigTest's SetUp checks for that value.
std::uint32_t EngineRig::current_tab() {
  std::uint32_t tab = 0;
  wait_until([&](engine::EngineState& state) {
    tab = state.current_tab.value_or(0);
    return tab != 0;
  });
  // The page answers in order: once this is answered, its set-up commands have been applied, and
  // a navigation started now is reported in full (one started earlier may not be).
  if (tab != 0) tab_call(tab, "Runtime.evaluate", Json{{"expression", "1"}});
  return tab;
}

std::string EngineRig::session_of(std::uint32_t tab) {
  // The id is copied out inside the job, because the record belongs to the engine's state; the
  // throw then happens in the caller, outside the job.
  auto session = with_state([tab](engine::EngineState& state) {
    auto* record = state.find_tab(tab);
    return record ? std::optional(record->session_id) : std::nullopt;
  });
  if (!session) throw std::runtime_error("there is no tab " + std::to_string(tab));
  return *session;
}

// The answer to Page.navigate comes before the page has loaded, hence the second wait. The address
// must match exactly, so pass the one the tab ends on, not one that redirects.
bool EngineRig::navigate(std::uint32_t tab, const std::string& url) {
  if (!tab_call(tab, "Page.navigate", Json{{"url", url}})) return false;
  return wait_until([&](engine::EngineState& state) {
    auto* record = state.find_tab(tab);
    return record && record->address == url && !record->loading;
  });
}

engine::CallResult EngineRig::evaluate(const std::string& session_id, const std::string& expression) {
  auto answer = call(session_id, "Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}});
  if (!answer) return answer;
  const Json& result = (*answer)["result"];
  // An expression that yields undefined comes back without "value" and becomes null. Promises are
  // not awaited, since awaitPromise is not set.
  return result.contains("value") ? result["value"] : Json();
}

engine::OpResult EngineRig::operation(std::string_view name, const Json& fields, std::optional<std::string> upload) {
  const LinkOp* row = find_link_op(name);
  // Going through text gives the request freshly parsed fields of its own.
  LinkRequest request{Json::parse(fields.dump()), row};
  return run(engine::run_browser_op(std::move(upload), handle(), request, row->index));
}

Json EngineRig::open_page(const std::string& path, const std::string& body) {
  // The route must exist before the open asks for it, and the handler keeps its own copy of the
  // body because it answers later.
  site_.server().route("GET", path, [body](const standin::Request&) { return testing::html(body); });
  return operation("open", Json{{"url", site_.url("a", path)}}).answer;
}

void EngineRig::forget_rate_window() {
  with_state([](engine::EngineState& state) { state.rate_window.clear(); });
}

std::optional<Json> EngineRig::next_notice(std::chrono::milliseconds limit) {
  auto handle = this->handle();
  // Handle and limit are parameters because a coroutine's frame keeps copies of those, but not of
  // a lambda's captures.
  auto outcome = run([](engine::EngineHandle h, std::chrono::milliseconds l) -> asio::awaitable<std::optional<Json>> {
    auto either = co_await first_of(h.next_notice(), pause(l));
    if (either.index() == 0) co_return std::get<0>(either);
    co_return std::nullopt;
  }(handle, limit));
  return outcome;
}

}  // namespace vorn::testing
