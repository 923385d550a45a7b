/*
 * Takes a session out of its host's slot, closes it and stops its browser, on the host's executor
 * or on the calling thread. A browser that isn't wiped goes to the shared leftovers for a later
 * retry. Holder tokens count the work still running, and stop_browser_session waits on that count
 * before it lets go of the link.
 */
#include "browserhost/browser_slot.hpp"

#include <boost/asio/post.hpp>

namespace vorn {
namespace {

// Look and exchange are one step under the slot's lock, so of several callers just one gets the
// session and the others get null.
std::shared_ptr<BrowserSession> take_session(BrowserHost& host, const std::shared_ptr<BrowserSession>& only) {
  return host.slot.with([&](std::shared_ptr<BrowserSession>& held) -> std::shared_ptr<BrowserSession> {
    if (only && held != only) return nullptr;
    return std::exchange(held, nullptr);
  });
}

// Everything of a release but the browser's stop; answers the browser to stop, if one started.
std::shared_ptr<ChromeChild> close_session(BrowserSession& session) {
  if (session.close_guard) session.close_guard();
  if (auto stop_engine = session.stop_engine.copy()) stop_engine("stopped");
  session.stop.raise();
  // Waits here while a launch is running, so its browser is either stored or never started.
  std::lock_guard hold(session.child.lock);
  // launch_chrome reads this state under the same lock and refuses, so a launch that comes late
  // can't start a browser nobody would stop.
  session.child.state = SlotState::closed;
  return std::exchange(session.child.chrome, nullptr);
}

void stop_or_keep(const std::shared_ptr<ChromeChild>& chrome, Leftovers& leftovers) {
  if (chrome && !stop_chrome(*chrome)) leftovers.with([&](auto& list) { list.push_back(chrome); });
}

}  // namespace

HolderToken::HolderToken(std::shared_ptr<Holders> holders) : holders_(std::move(holders)) {
  std::lock_guard hold(holders_->lock);
  ++holders_->count;
}

HolderToken::~HolderToken() {
  // A token that was moved from holds nothing and must not count down a second time.
  if (!holders_) return;
  std::lock_guard hold(holders_->lock);
  if (--holders_->count == 0) holders_->none_left.notify_all();
}

HolderToken take_holder(const std::shared_ptr<Holders>& holders) { return HolderToken(holders); }

std::optional<StopSignal> release_browser(BrowserHost& host, const std::shared_ptr<BrowserSession>& session) {
  auto taken = take_session(host, session);
  if (!taken) return std::nullopt;
  auto chrome = close_session(*taken);
  StopSignal stopped;
  // The token is taken before the job is queued, so a waiter can't see a count of zero while the
  // stop is still in the queue. The job shares the leftovers and the count rather than pointing at
  // the host.
  boost::asio::post(host.blocking, [chrome = std::move(chrome), session = std::move(taken), stopped,
                                    leftovers = host.leftovers, holder = take_holder(host.holders)]() mutable {
    stop_or_keep(chrome, *leftovers);
    // Dropped before the signal, so whoever waits for it finds this job's hold on the session
    // gone.
    session.reset();
    stopped.raise();
  });
  return stopped;
}

void stop_browser_session(ComputerBrowserRecord& record, std::chrono::milliseconds holder_wait) {
  auto link = record.link.with([](auto& held) { return std::exchange(held, std::nullopt); });
  if (link && link->host) {
    BrowserHost& host = *link->host;
    // Goes up before the slot is emptied: the slot is emptied once here, and a session put in
    // later would stay.
    host.stopping = true;
    if (link->link_stop) link->link_stop->raise();
    if (auto session = take_session(host, nullptr)) stop_or_keep(close_session(*session), *host.leftovers);
    std::unique_lock hold(host.holders->lock);
    host.holders->none_left.wait_for(hold, holder_wait, [&] { return host.holders->count == 0; });
  }
  // The host is in use until here, and the lock on its count is released by the block's end,
  // before the host may go.
  link.reset();
  retry_leftovers(*record.leftovers);
}

void retry_leftovers(Leftovers& leftovers) {
  // The list is emptied first because each stop can take seconds, and the list's lock shouldn't be
  // held that long.
  auto waiting = leftovers.with([](auto& list) { return std::exchange(list, {}); });
  std::vector<std::shared_ptr<ChromeChild>> still;
  for (auto& chrome : waiting) {
    if (!stop_chrome(*chrome)) still.push_back(chrome);
  }
  if (!still.empty()) leftovers.with([&](auto& list) { list.insert(list.end(), still.begin(), still.end()); });
}

std::optional<Problem> not_wiped_problem(const Leftovers& leftovers) {
  if (leftovers.with([](const auto& list) { return list.empty(); })) return std::nullopt;
  return Problem{"not_wiped",
                 "The folder of the last Chromium window couldn't be removed. Vorn will try again; quitting and "
                 "opening Vorn removes it too."};
}

}  // namespace vorn
