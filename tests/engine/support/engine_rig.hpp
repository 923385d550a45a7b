#pragma once
// A running engine on a real headless Chromium, with the fixture site, the guard and
// bring-forward doubles and a movable clock; the shared start of every engine test and of the
// engine shell. Dropping it ends the engine and Chromium.
#include "engine/engine.hpp"
#include "engine/executor.hpp"
#include "engine/support/doubles.hpp"
#include "engine/support/fixture_site.hpp"
#include "standin/runtime.hpp"
#include "support/chromium.hpp"
#include "support/fixtures.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vorn::testing {

// A page of the fixture site.
inline standin::Reply html(std::string body) {
  return standin::Reply{200, std::move(body), {{"Content-Type", "text/html; charset=utf-8"}}};
}

// Thrown by the rig's readings of the engine state once the engine has ended: the job cannot run,
// so the test stops there with the end reason (GoogleTest fails it with this text), as a fatal
// assertion would, also from a helper that returns a value.
class EngineEnded : public std::runtime_error {
 public:
  explicit EngineEnded(std::string reason)
      : std::runtime_error("the engine ended, " + reason + ", before the test read its state"),
        reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

class EngineRig {
 public:
  EngineRig();  // fails the test (throws) when Chromium does not start
  ~EngineRig();

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return runtime_.run(std::move(work));
  }
  // A job on the engine's loop, and its result; throws EngineEnded when the engine has ended. The
  // only way the tests read or change the engine state: there is no result that could be read
  // without the check.
  template <class Fn>
  auto with_state(Fn fn) {
    auto result = run(handle().run(std::move(fn)));
    if (!result) throw EngineEnded(handle().end_reason().value_or("no reason given"));
    if constexpr (!std::is_void_v<std::invoke_result_t<Fn, engine::EngineState&>>) return std::move(*result);
  }
  // A job on the current tab's record, and its result; throws when there is no current tab (a test
  // that expects one reads no other page in its stead), or EngineEnded.
  template <class Fn>
  auto with_current_tab(Fn fn) {
    auto result = with_state([&fn](engine::EngineState& state) {
      engine::TabRecord* tab = state.current();
      return tab ? std::optional(fn(*tab)) : std::nullopt;
    });
    if (!result) throw std::runtime_error("there is no current tab");
    return std::move(*result);
  }
  // Polls the engine state until the predicate holds; false at the limit, EngineEnded when the
  // engine ended. The limit only catches a hang: a page that opens ten windows took over 15 s to
  // load on a busy two-core run.
  bool wait_until(std::function<bool(engine::EngineState&)> predicate,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));
  engine::CallResult call(const std::optional<std::string>& session_id, const std::string& method,
                          Json params = Json::object());
  engine::CallResult tab_call(std::uint32_t tab, const std::string& method, Json params = Json::object());
  // The current tab's id once it exists and is set up.
  std::uint32_t current_tab();
  // The page session of a tab; throws when there is no such tab.
  std::string session_of(std::uint32_t tab);
  std::string current_session() {
    return with_current_tab([](const engine::TabRecord& tab) { return tab.session_id; });
  }
  // Navigates and waits until the tab shows the address and has stopped loading.
  bool navigate(std::uint32_t tab, const std::string& url);
  // A script's value in a session (a page or a frame).
  engine::CallResult evaluate(const std::string& session_id, const std::string& expression);
  std::optional<Json> next_notice(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // A browser operation as the link passes it, with its fields and the upload's bytes.
  engine::OpResult operation(std::string_view name, const Json& fields = Json::object(),
                             std::optional<std::string> upload = std::nullopt);
  // Serves `body` at `path` of the fixture site's "a" and opens it; the open's answer.
  Json open_page(const std::string& path, const std::string& body);
  // The rate limit's window starts over, so that a table of rows never meets it. (Moving the
  // engine's clock on instead would also run out every call still waiting, a new tab's set-up
  // among them, and the engine closes a tab whose set-up failed.)
  void forget_rate_window();

  // Throws once the handle was dropped.
  engine::EngineHandle& handle() { return handle_.value(); }
  // Drops the rig's handle (the last one unless the test kept a copy).
  void drop_handle() { handle_.reset(); }
  TestChromium& chrome() { return *chrome_; }
  // Kills every process of the browser at once, as a crash would.
  void kill_chrome();
  FixtureSite& site() { return site_; }
  GuardDouble& guard() { return *guard_; }
  BringForwardDouble& front() { return front_; }
  TestClock& clock() { return clock_; }
  const Json& version() const { return version_; }
  boost::asio::any_io_executor executor() { return runtime_.executor(); }

 private:
  standin::Runtime runtime_;
  FixtureSite site_;
  TestClock clock_;
  BringForwardDouble front_;
  std::shared_ptr<GuardDouble> guard_ = std::make_shared<GuardDouble>();
  TempDir cache_;
  std::unique_ptr<TestChromium> chrome_;
  Json version_;
  std::optional<engine::EngineHandle> handle_;
};

}  // namespace vorn::testing
