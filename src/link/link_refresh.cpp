/*
 * Decides from the settings and the stored sign-in which assistant should have a link, and brings
 * the running link in line with that. A refresh compares the wanted target with the key kept under
 * the link lock, and only on a difference or a fatal link problem stops the old link and starts a
 * new one. Refresh and reset take the same lock, so two rebuilds cannot overlap. The watcher takes
 * it only to compare views of the link, and reports differences to the interface.
 */
#include "link/link_refresh.hpp"

#include "account/portal_url.hpp"
#include "account/stores.hpp"
#include "bridges/files_ops.hpp"
#include "browserhost/browser_slot.hpp"
#include "browserhost/chromium_find.hpp"
#include "core/ids.hpp"
#include "core/race.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/events.hpp"
#include "ground/runtime.hpp"
#include "link/app_link_host.hpp"
#include "link/link_services.hpp"
#include "link/link_task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

namespace asio = boost::asio;

namespace {

// A stopped link task ends within its close wait; one stuck fetching a token is not waited for
// past this.
constexpr std::chrono::seconds task_end_wait{5};

// The id is checked before it becomes part of the path. The portal's scheme picks the socket's:
// https gives wss, http gives ws, and any other scheme gives no link at all.
std::optional<std::string> link_url(const std::string& server, const std::string& assistant) {
  if (!is_safe_id(assistant)) return std::nullopt;
  auto url = portal_url(server, "/agents/" + assistant + "/mac-browser/link");
  if (!url) return std::nullopt;
  if (url->scheme == "https")
    url->scheme = "wss";
  else if (url->scheme == "http")
    url->scheme = "ws";
  else
    return std::nullopt;
  return url->href();
}

// Runs `work` on the blocking pool and resumes the caller with its result. Capturing by reference
// holds because the caller's frame stays suspended until the spawned coroutine has finished.
template <class Fn>
asio::awaitable<decltype(std::declval<Fn>()())> on_blocking_pool(const App& app, Fn work) {
  co_return co_await asio::co_spawn(
      app.runtime().blocking(), [&]() -> asio::awaitable<decltype(work())> { co_return work(); },
      asio::use_awaitable);
}

// Returns when either side finishes and does not say which, so a caller cannot take its return as
// proof that the signal came.
asio::awaitable<void> wait_at_most(StopSignal signal, std::chrono::seconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await first_of(signal.wait(), timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

std::shared_ptr<const LinkParts> parts_of(const std::optional<LinkRecord>& record) {
  if (!record) return nullptr;
  return std::static_pointer_cast<const LinkParts>(record->rest);
}

// Stops the running link's browser side and its task, and waits for both.
asio::awaitable<void> stop_link(const App& app, AppState& st) {
  // Taken before the browser side is stopped: this shared pointer keeps the task's end signal
  // reachable whatever the stop does to the record.
  auto parts = current_link(st);
  co_await on_blocking_pool(app, [&] {
    stop_browser_session(*st.computer_browser);
    return true;
  });
  if (parts) co_await wait_at_most(parts->task_ended, task_end_wait);
}

void forget_switch_records(AppState& st) {
  st.browser_switch.with([](auto& record) { record.reset(); });
  st.files->last_switch.with([](auto& record) { record.reset(); });
}

// The first match wins, so the order is a ranking: what the service said about the link comes
// before trouble with the local browser. A link that is signed out on a computer without Chrome
// reports "signed_out", not "no_chrome".
std::optional<std::string> problem_kind(const LinkParts& parts, const Leftovers& leftovers) {
  switch (parts.state->copy().problem) {
    case LinkProblem::signed_out: return "signed_out";
    case LinkProblem::not_allowed: return "not_allowed";
    case LinkProblem::turned_off: return "turned_off";
    case LinkProblem::none: break;
  }
  const AppLinkHost& host = *parts.host;
  if (host.browser_on && host.switched_off) return "turned_off";
  if (!host.chrome_executable) return "no_chrome";
  if (host.launch_failure.copy()) return "chrome_failed";
  if (auto problem = not_wiped_problem(leftovers)) return problem->kind;
  return std::nullopt;
}

// These three kinds make a refresh rebuild the link even when its target is the same. Other kinds,
// such as "no_chrome", leave a matching link running.
bool must_restart(AppState& st) {
  auto view = link_view(st);
  return view && view->problem &&
         (*view->problem == "signed_out" || *view->problem == "not_allowed" || *view->problem == "turned_off");
}

// Builds and starts the link for `target`; nothing when the link cannot be built.
asio::awaitable<bool> start_link(const App& app, AppState& st, const std::string& server, const LinkTarget& target) {
  // At most one link is recorded at a time; a record that is still there makes the start fail
  // instead of being overwritten.
  if (st.computer_browser->link.with([](const auto& record) { return record.has_value(); })) co_return false;
  auto url = link_url(server, target.assistant);
  if (!url) co_return false;
  const auto home = st.sessions->home;
  auto chrome = co_await on_blocking_pool(app, [&] { return find_chrome(browser_folders(home)); });

  auto browser = std::make_shared<BrowserHost>();
  browser->blocking = app.runtime().waiting().get_executor();
  browser->leftovers = st.computer_browser->leftovers;
  auto host = std::make_shared<AppLinkHost>();
  host->executor = app.runtime().executor();
  host->guard_connections = app.runtime().connection_executors();
  host->blocking = &app.runtime().blocking();
  host->assistant = target.assistant;
  if (chrome.chrome) host->chrome_executable = chrome.chrome->executable;
  host->cache_dir = st.cache_dir;
  host->browser = browser;
  host->files = st.files;
  host->browser_on = target.browser;
  // Posted and not awaited, so clearing leftovers does not delay the link. The job holds its own
  // shared pointer and needs nothing from this frame.
  asio::post(app.runtime().waiting(), [leftovers = st.computer_browser->leftovers] { retry_leftovers(*leftovers); });

  auto parts = std::make_shared<LinkParts>();
  parts->host = host;
  parts->state = std::make_shared<LinkState>();
  // The search result is moved away here, so the executable's path has to be copied to the host
  // before this line.
  parts->chrome = std::make_shared<const ChromeSearch>(std::move(chrome));
  StopSignal stop;
  LinkTaskSetup setup;
  setup.executor = app.runtime().executor();
  setup.url = *url;
  setup.tokens = link_token_source(st.client, st.token_store, server);
  setup.host = host;
  setup.state = parts->state;
  setup.stop = stop;
  parts->task_ended = start_link_task(std::move(setup));
  // The record is stored before the notification, so the watcher finds a link when it wakes. Its
  // `parts` carry the end signal that a later stop waits for.
  st.computer_browser->link.with([&](auto& record) { record = LinkRecord{browser, stop, parts}; });
  st.computer_browser->link_started.notify();
  co_return true;
}

}  // namespace

// One link serves one assistant, and the browser's choice goes first. With the browser on for A
// and Files for B the target is {A, true, false}; with both on A it is {A, true, true}; with only
// Files on for B it is {B, false, true}. In demo mode or when signed out the browser's choice is
// passed over.
std::optional<LinkTarget> link_target(const Settings& settings, bool signed_in) {
  auto files = files_assistant(settings, signed_in);
  if (signed_in && !settings.demo && settings.mac_browser_assistant && is_safe_id(*settings.mac_browser_assistant))
    return LinkTarget{*settings.mac_browser_assistant, true, files == settings.mac_browser_assistant};
  if (files) return LinkTarget{*files, false, true};
  return std::nullopt;
}

std::shared_ptr<const LinkParts> current_link(AppState& st) {
  return st.computer_browser->link.with([](const auto& record) { return parts_of(record); });
}

std::optional<LinkView> link_view(AppState& st) {
  auto parts = current_link(st);
  if (!parts) return std::nullopt;
  const LinkStatus status = parts->state->copy();
  LinkView view;
  view.connected = status.connected;
  view.assistant_here = status.assistant_here;
  view.in_use = parts->host->browser->slot.with([](const auto& session) { return session != nullptr; });
  view.problem = problem_kind(*parts, *st.computer_browser->leftovers);
  return view;
}

// Brings the link in line with the current settings. Settings and sign-in are read after the lock
// is taken, so a refresh that had to queue works from what is true when its turn comes, not from
// when it was called.
asio::awaitable<void> refresh_running_link(const App& app) {
  AppState* st = app.state();
  if (!st) co_return;
  auto [locked, guard] = co_await st->running_link.lock.async_lock(asio::as_tuple(asio::use_awaitable));
  if (locked) co_return;
  auto& key = st->running_link.value;
  const std::string server = server_url(*st);
  co_await sync_files_config(*st);
  const Settings settings = settings_snapshot(*st);
  // While the keychain does not answer, whether anyone is signed in is not known: the link stays as it is.
  std::expected<std::optional<Tokens>, std::string> stored = std::nullopt;
  // Without a token store the result stays a success holding no tokens, which counts as signed
  // out. A failed load is different and ends the refresh below.
  if (st->token_store) stored = co_await st->token_store->load_async(server);
  if (!stored) co_return;
  const bool signed_in = stored->has_value();
  const auto target = link_target(settings, signed_in);

  // The target's `files` flag is left out of the comparison: turning Files on or off for the
  // assistant that already has the browser link does not restart it.
  const bool unchanged = !must_restart(*st) && ((!key && !target) || (key && target && key->server == server &&
                                                                        key->assistant == target->assistant &&
                                                                        key->browser == target->browser));
  if (unchanged) co_return;
  // The key is emptied before the wait and set again only after a successful start. If the start
  // fails it stays empty, and the next refresh with a target tries again.
  if (std::exchange(key, nullptr)) co_await stop_link(app, *st);
  if (target && co_await start_link(app, *st, server, *target))
    key = std::make_shared<RunningLink>(RunningLink{server, target->assistant, target->browser});
  // Released early so that the steps below do not hold up another refresh or make the watcher skip
  // a tick.
  guard.release();
  forget_switch_records(*st);
  emit_to_main(app, "mac-browser-changed", Json::object());
}

// Leaves the key empty and starts nothing, so the next refresh that finds a target builds a new
// link. It emits no event itself.
asio::awaitable<void> reset_running_link(const App& app) {
  AppState* st = app.state();
  if (!st) co_return;
  auto [locked, guard] = co_await st->running_link.lock.async_lock(asio::as_tuple(asio::use_awaitable));
  if (locked) co_return;
  forget_switch_records(*st);
  if (std::exchange(st->running_link.value, nullptr)) co_await stop_link(app, *st);
}

void start_computer_browser_watch(const App& app) {
  // Its tick keeps to one single-threaded context: on the shared workers every second's wake-up
  // handed the timer from thread to thread, a few hundred thread wakes a minute of an idle window.
  // It ticks only while there is a link to watch: an idle window without one wakes for nothing.
  asio::co_spawn(
      app.runtime().connection_executor(),
      [&app]() -> asio::awaitable<void> {
        co_await refresh_running_link(app);
        std::optional<LinkView> remembered;
        asio::steady_timer tick(co_await asio::this_coro::executor);
        for (;;) {
          AppState* st = app.state();
          if (!st) co_return;
          // Both conditions are needed: when a link has just gone, `remembered` still holds its
          // last view, and one more tick must run to report that before the watcher goes to sleep.
          if (!remembered && !current_link(*st)) {
            // Held here: the record outlives a wait that is still pending when the runtime stops.
            const auto record = st->computer_browser;
            co_await record->link_started.wait();
          } else {
            tick.expires_after(std::chrono::seconds(1));
            co_await tick.async_wait(asio::use_awaitable);
          }
          // Read again because the application's state may have gone while this coroutine was
          // suspended.
          st = app.state();
          if (!st) co_return;
          // A refresh in progress holds this lock, and a half-rebuilt link should not be reported.
          // The tick is skipped with `remembered` untouched, so a change that lasts is still seen
          // on a later one.
          auto held = st->running_link.lock.try_lock();
          if (!held) continue;
          auto now = link_view(*st);
          held->release();
          if (now != remembered) emit_to_main(app, "mac-browser-changed", Json::object());
          remembered = std::move(now);
        }
      },
      asio::detached);
}

}  // namespace vorn
