#include "engine/request_checks.hpp"

#include "engine/engine_links.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>

namespace vorn::engine {

namespace asio = boost::asio;

// Announced documents kept at most: as many requests as the request table holds. A request held
// keeps its own with its entry, however many more its page announces.
constexpr std::size_t announced_limit = 2048;
// Documents a tab left that are remembered: its late requests come within a few navigations.
constexpr std::size_t left_kept = 8;

// A running check's task keeps to a strand of its own, so that the loop can stop it from outside.
struct CheckStop {
  explicit CheckStop(asio::any_io_executor executor) : strand(asio::make_strand(std::move(executor))) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  std::atomic<bool> dropped{false};
};

namespace {

asio::awaitable<void> request_check_task(std::shared_ptr<EngineLinks> links, std::shared_ptr<GuardControl> guard,
                                         std::shared_ptr<CheckStop> stop, std::uint64_t id, std::string key,
                                         std::size_t hop, std::string host, std::uint16_t port) {
  auto refusal = co_await guard->check(std::move(host), port);
  if (stop->dropped) co_return;
  if (auto sender = links->sender.lock()) {
    EngineRequest result = CheckResultRequest{id, std::move(key), hop, std::move(refusal)};
    auto [closed] = co_await links->requests.async_send(boost::system::error_code{}, std::move(result),
                                                        asio::as_tuple(asio::use_awaitable));
    if (!closed) links->wake_loop();
  }
}

void run_check(EngineState& state, RequestCheck check) {
  check.stop = std::make_shared<CheckStop>(state.links->strand.get_inner_executor());
  auto stop = check.stop;
  if (!check.navigation) ++state.checks.running_per_page[check.page];
  asio::co_spawn(stop->strand,
                 request_check_task(state.links, state.guard, stop, check.id, check.key, check.hop, check.host,
                                    check.port),
                 // The task's cancellation state lives in the signal until its last step, which
                 // may come after the loop forgot the check: its completion keeps the signal.
                 asio::bind_cancellation_slot(stop->signal.slot(), [stop](std::exception_ptr) {}));
  state.checks.running.emplace(check.id, std::move(check));
}

// The document that announced a request: the request's own while it is held, else the record's.
const std::string* announced_document(const EngineState& state, const std::string& key) {
  if (auto held = state.requests.find(key); held != state.requests.end() && held->second.document)
    return &*held->second.document;
  auto document = state.checks.documents.find(key);
  return document == state.checks.documents.end() ? nullptr : &document->second;
}

// The task's wait for the guard ends now; what it would still send is not waited for.
void stop_check(const RequestCheck& check) {
  if (!check.stop) return;
  check.stop->dropped = true;
  asio::post(check.stop->strand, [stop = check.stop] { stop->signal.emit(asio::cancellation_type::terminal); });
}

void start_waiting(EngineState& state, std::uint32_t page) {
  auto waiting = state.checks.waiting.find(page);
  while (waiting != state.checks.waiting.end() && !waiting->second.empty() &&
         state.checks.running_per_page[page] < page_check_limit) {
    RequestCheck next = std::move(waiting->second.front());
    waiting->second.pop_front();
    run_check(state, std::move(next));
  }
  if (waiting != state.checks.waiting.end() && waiting->second.empty()) state.checks.waiting.erase(waiting);
}

// Takes a running check off the count; false when it was not running.
bool forget_running(EngineState& state, std::uint64_t id, DroppedChecks* dropped) {
  auto running = state.checks.running.find(id);
  if (running == state.checks.running.end()) return false;
  RequestCheck check = std::move(running->second);
  state.checks.running.erase(running);
  if (dropped) {
    stop_check(check);
    dropped->emplace_back(check.key, check.hop);
  }
  if (!check.navigation) {
    auto count = state.checks.running_per_page.find(check.page);
    if (count != state.checks.running_per_page.end() && --count->second == 0)
      state.checks.running_per_page.erase(count);
  }
  return true;
}

template <class Match>
DroppedChecks drop_checks(EngineState& state, Match matches) {
  DroppedChecks dropped;
  std::vector<std::uint32_t> pages;
  for (auto& [page, waiting] : state.checks.waiting) {
    std::erase_if(waiting, [&](const RequestCheck& check) {
      if (!matches(check)) return false;
      dropped.emplace_back(check.key, check.hop);
      return true;
    });
    pages.push_back(page);
  }
  std::vector<std::uint64_t> ids;
  for (const auto& [id, check] : state.checks.running)
    if (matches(check)) ids.push_back(id);
  for (std::uint64_t id : ids) forget_running(state, id, &dropped);
  for (std::uint32_t page : pages) start_waiting(state, page);
  return dropped;
}

}  // namespace

void start_request_check(EngineState& state, RequestCheck check) {
  check.id = state.checks.next_id++;
  if (!check.navigation) {
    auto& waiting = state.checks.waiting[check.page];
    if (!waiting.empty() || state.checks.running_per_page[check.page] >= page_check_limit)
      return waiting.push_back(std::move(check));
    state.checks.waiting.erase(check.page);
  }
  run_check(state, std::move(check));
}

bool end_request_check(EngineState& state, std::uint64_t id) {
  auto running = state.checks.running.find(id);
  if (running == state.checks.running.end()) return false;
  const std::uint32_t page = running->second.page;
  forget_running(state, id, nullptr);
  start_waiting(state, page);
  return true;
}

DroppedChecks drop_request_checks(EngineState& state, std::string_view key) {
  // A navigation holds no page's place, and the browser may go on with its request after giving up an
  // attempt of it (an https attempt it falls back from to http).
  return drop_checks(state, [key](const RequestCheck& check) { return !check.navigation && check.key == key; });
}

DroppedChecks drop_superseded_navigation_checks(EngineState& state, std::uint32_t tab, std::string_view key) {
  return drop_checks(state, [tab, key](const RequestCheck& check) {
    return check.navigation && check.page == tab && check.key != key;
  });
}

DroppedChecks drop_page_checks(EngineState& state, std::uint32_t page) {
  state.checks.shown.erase(page);
  state.checks.left.erase(page);
  return drop_checks(state, [page](const RequestCheck& check) { return check.page == page; });
}

void note_request_document(EngineState& state, std::string key, std::string loader) {
  RequestChecks& checks = state.checks;
  if (auto held = state.requests.find(key); held != state.requests.end()) held->second.document = loader;
  if (!checks.documents.insert_or_assign(key, std::move(loader)).second) return;
  checks.document_order.push_back(std::move(key));
  if (checks.document_order.size() <= announced_limit) return;
  checks.documents.erase(checks.document_order.front());
  checks.document_order.pop_front();
}

void keep_request_document(EngineState& state, const std::string& key, RequestEntry& entry) {
  if (auto document = state.checks.documents.find(key); document != state.checks.documents.end())
    entry.document = document->second;
}

void note_worker_started(EngineState& state, SessionEntry& worker) { worker.document = state.checks.shown[worker.tab_id]; }

void note_unannounced_request(EngineState& state, const std::string& key, const std::string& session_id) {
  auto session = state.sessions.find(session_id);
  if (session == state.sessions.end() || !session->second.in_tab) return;
  const std::uint32_t tab = session->second.tab_id;
  const std::string& shown = state.checks.shown[tab];
  // A shared worker may serve the page's next document too: its calls stay with the page shown.
  if (session->second.kind == TargetKind::shared_worker) return note_request_document(state, key, shown);
  const bool shown_has_worker = std::any_of(state.sessions.begin(), state.sessions.end(), [&](const auto& entry) {
    const SessionEntry& worker = entry.second;
    return worker.kind == TargetKind::worker && worker.in_tab && worker.tab_id == tab && worker.document == shown;
  });
  auto left = state.checks.left.find(tab);
  if (shown_has_worker || left == state.checks.left.end() || left->second.empty())
    return note_request_document(state, key, shown);
  note_request_document(state, key, left->second.back());
}

bool of_left_page(const EngineState& state, const std::string& key, std::uint32_t page) {
  const std::string* document = announced_document(state, key);
  auto left = state.checks.left.find(page);
  if (!document || left == state.checks.left.end()) return false;
  return std::find(left->second.begin(), left->second.end(), *document) != left->second.end();
}

// The browser reports no cancellation of paused requests whose page was left, so leaving is told
// by the documents. A page announces its requests in order with its own commit, but they may be
// paused before the commit is told: a request not announced yet is the new page's, and stays.
DroppedChecks drop_left_page_checks(EngineState& state, std::uint32_t page, std::string_view loader) {
  std::string& shown = state.checks.shown[page];
  auto& left = state.checks.left[page];
  // A document shown again (back from the cache) is the page's once more.
  std::erase(left, loader);
  if (!shown.empty() && shown != loader) {
    left.push_back(std::move(shown));
    if (left.size() > left_kept) left.pop_front();
  }
  shown = std::string(loader);
  return drop_checks(state, [&](const RequestCheck& check) {
    if (check.navigation || check.page != page) return false;
    const std::string* document = announced_document(state, check.key);
    return document && *document != loader;
  });
}

void drop_all_checks(EngineState& state) {
  for (const auto& [id, check] : state.checks.running) stop_check(check);
  state.checks = RequestChecks{};
}

}  // namespace vorn::engine
