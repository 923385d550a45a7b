/*
 * Runs a stream task on the fixture's runtime while the test thread scripts the service and waits.
 * The sinks turn each callback into an entry in the shared Reports, and the end of a task sets a
 * flag; both are guarded by a mutex with a condition variable, as two threads touch them. A test
 * usually signs in, queues its feeds or replies, starts the task and then waits for a report or
 * for the end.
 */
#pragma once
// Stream tasks against the service stand-in: a stored session, sinks that record what the tasks
// report, and pauses measured in milliseconds instead of seconds.
#include "account/account_fixture.hpp"
#include "account/streams.hpp"
#include "core/abortable_task.hpp"
#include "core/unix_time.hpp"
#include "standin/event_feed.hpp"

#include <condition_variable>

namespace vorn::testing {

// What a task reported, in order: {"state": word[, "detail": text]}, {"event": value} or
// {"signed_out": true}.
class Reports {
 public:
  void add(Json entry) {
    std::lock_guard hold(lock_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Returns a copy, so a test can compare the list while a task may still be adding to it.
  std::vector<Json> entries() const {
    std::lock_guard hold(lock_);
    return entries_;
  }
  // Waits until the reports hold an entry equal to `entry` (counting from `from`).
  bool wait_for(const Json& entry, std::size_t from = 0) {
    std::unique_lock hold(lock_);
    // The predicate is checked before the first wait, so an entry added before the call is found
    // too. After ten seconds without a match the result is false.
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] {
      // The start is clamped because stepping past the end would be undefined: with two entries
      // and from = 5 the search begins at the end and waits for more.
      return std::find(entries_.begin() + std::min(from, entries_.size()), entries_.end(), entry) != entries_.end();
    });
  }
  void clear() {
    std::lock_guard hold(lock_);
    entries_.clear();
  }
  std::size_t count(const Json& entry) const {
    std::lock_guard hold(lock_);
    return std::count(entries_.begin(), entries_.end(), entry);
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Json> entries_;
};

inline Json state(std::string_view word) { return Json{{"state", word}}; }
inline Json state(std::string_view word, std::string_view detail) { return Json{{"state", word}, {"detail", detail}}; }
inline Json event(Json value) { return Json{{"event", std::move(value)}}; }
inline const Json signed_out_report = Json{{"signed_out", true}};

struct AgentSink : AgentStreamSink {
  Reports& reports;
  explicit AgentSink(Reports& r) : reports(r) {}
  void event(const std::string& agent_id, Json value) override {
    EXPECT_EQ(agent_id, "helper-1");
    // Qualified, because inside the class plain event would name this member function and not the
    // helper that builds the entry.
    reports.add(testing::event(std::move(value)));
  }
  void state(const std::string& agent_id, std::string_view word) override {
    EXPECT_EQ(agent_id, "helper-1");
    reports.add(testing::state(word));
  }
  void signed_out() override { reports.add(signed_out_report); }
};

struct LiveSink : LiveViewSink {
  Reports& reports;
  explicit LiveSink(Reports& r) : reports(r) {}
  void event(const std::string&, const std::string& sid, Json value) override {
    EXPECT_EQ(sid, "brw_0123456789ab");
    reports.add(testing::event(std::move(value)));
  }
  void state(const std::string&, const std::string&, std::string_view word,
             const std::optional<std::string>& detail) override {
    // The detail key is left out when there is none, so a report without a detail equals
    // state(word).
    reports.add(detail ? testing::state(word, *detail) : testing::state(word));
  }
  void signed_out() override { reports.add(signed_out_report); }
};

struct StreamFixture : AccountFixture {
  static constexpr std::string_view agent = "helper-1";
  static constexpr std::string_view sid = "brw_0123456789ab";
  const std::string events_path = "/api/portal/agents/helper-1/proxy/events";
  const std::string live_path = "/api/portal/agents/helper-1/proxy/browser/live/brw_0123456789ab";
  const std::string email = "ada@example.com";
  Reports reports;
  std::mutex end_lock;
  std::condition_variable end_changed;
  // Guarded by end_lock and never reset by the fixture: a test that starts a second task must set
  // it back to false first.
  bool task_ended = false;

  AbortHandle running;

  // Only creates the person. Without a call to sign_in() the store holds no session, which the
  // signed-out tests rely on.
  StreamFixture() { service.add_person(email, {"pw"}); }
  // Every test ends its task.
  ~StreamFixture() override {
    // Nothing to stop if the test started no task through start().
    if (!running.abort) return;
    running();
    // The sinks refer to reports and the end callback to this object, so the task should be over
    // before the members go.
    wait_ended();
  }

  Tokens sign_in() {
    auto pair = service.issue(email);
    Tokens tokens{pair.access_token, pair.refresh_token, "dev-standin", unix_now() + 3600};
    EXPECT_TRUE(store->save(server.url(), tokens));
    return tokens;
  }

  // The last pair holds the silence limit and the length of one retry unit; at one millisecond a
  // pause of 30 units takes 30 ms.
  StreamSource source(std::chrono::milliseconds silence = std::chrono::seconds(10)) {
    auto executor = runtime.executor();
    // Stream clients get no deadline, because an event stream may stay open for as long as it
    // likes; the silence limit is what ends a dead one. The factory captures the executor by value
    // and so doesn't depend on the fixture.
    return StreamSource{server.url(), client, store,
                        [executor] { return HttpClient::create(executor, {.deadline = std::nullopt, .proxy = {}}); },
                        {silence, std::chrono::milliseconds(1)}};
  }

  // Queues a feed for one GET of this path. Calls and scripted replies are used up in order, so a
  // reconnecting task gets the next one.
  std::shared_ptr<standin::Feed> feed(const std::string& path) {
    auto feed = std::make_shared<standin::Feed>();
    server.script("GET", path, standin::Feed::reply(feed));
    return feed;
  }

  AbortHandle start(boost::asio::awaitable<void> task) {
    // Keeping the handle in running lets a test or the destructor abort the task. Only the latest
    // one is kept.
    return running = spawn_abortable(runtime.executor(), std::move(task), [this] {
      std::lock_guard hold(end_lock);
      task_ended = true;
      end_changed.notify_all();
    });
  }
  AbortHandle start_agent(StreamSource s) {
    return start(agent_events_task(std::move(s), std::string(agent), std::make_shared<AgentSink>(reports)));
  }
  AbortHandle start_live(StreamSource s) {
    return start(browser_live_task(std::move(s), std::string(agent), std::string(sid),
                                   std::make_shared<LiveSink>(reports)));
  }
  bool wait_ended() {
    std::unique_lock hold(end_lock);
    return end_changed.wait_for(hold, std::chrono::seconds(10), [this] { return task_ended; });
  }
};

}  // namespace vorn::testing
