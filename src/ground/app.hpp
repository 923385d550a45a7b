#pragma once
// The application handle: what commands and background tasks hold to reach the configuration,
// the runtime, the shell and the one managed state.
#include "core/json.hpp"
#include "ground/session_tokens.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

class App;
struct AppContext;
struct AppState;
class Runtime;
class SessionStore;
namespace shell {
class Shell;
}

// The stops made on exit, in this order. A subsystem fills its slot once it exists; an empty slot
// is skipped. Only the last may wait (for the browser); the others signal and return.
struct ExitStops {
  std::function<void(AppState&)> stop_all_sessions;
  std::function<void(AppState&)> stop_all_terminals;
  std::function<void(AppState&)> drop_previews;
  std::function<void(AppState&)> stop_agent_streams;
  std::function<void(AppState&)> stop_live_streams;
  std::function<void(AppState&)> reset_boxes;
  std::function<void(AppState&)> stop_browser_session;
};

// What the subsystems below the account and the link reach of those two, handed in by start-up.
struct AppHooks {
  // The signed-in session of `server` in `store`.
  std::function<SessionTokens(std::shared_ptr<SessionStore> store, std::string server)> session_tokens;
  // The link's refresh and reset, which sign-in, sign-out and the Files switch await.
  std::function<boost::asio::awaitable<void>(const App& app)> refresh_link;
  std::function<boost::asio::awaitable<void>(const App& app)> reset_link;
};

class App {
 public:
  App(const AppContext& context, Runtime& runtime, ExitStops stops, AppHooks hooks = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }
  Runtime& runtime() const { return runtime_; }
  const ExitStops& exit_stops() const { return stops_; }
  const AppHooks& hooks() const { return hooks_; }

  shell::Shell* shell() const { return shell_; }
  // Events leave through the shell's window; tests put a recorder in its place.
  using Emitter = std::function<void(std::string_view label, std::string_view event, const Json& payload)>;
  // The same, for a sender that waits for the window: `taken` runs once the page has handled the
  // event, or as soon as it cannot (no window, another document, the page gone); it may be empty.
  // Any thread. An event with an `owner` belongs to that account and reaches only a page that named it.
  using PacedEmitter = std::function<void(std::string_view label, std::string_view event, const Json& payload,
                                          std::function<void()> taken, const std::optional<std::string>& owner)>;
  void attach_shell(shell::Shell* shell, Emitter emitter, PacedEmitter paced = {}) {
    shell_ = shell;
    emitter_ = std::move(emitter);
    paced_emitter_ = std::move(paced);
  }
  void emit_to_window(std::string_view label, std::string_view event, const Json& payload) const {
    if (emitter_) emitter_(label, event, payload);
  }
  void emit_to_window_then(std::string_view label, std::string_view event, const Json& payload,
                           std::function<void()> taken, const std::optional<std::string>& owner = {}) const {
    if (paced_emitter_) return paced_emitter_(label, event, payload, std::move(taken), owner);
    emit_to_window(label, event, payload);
    if (taken) taken();
  }

  // Nothing until the setup hook has handed the state over; never replaced afterwards.
  AppState* state() const { return state_.load(std::memory_order_acquire); }
  void manage(std::unique_ptr<AppState> state);

 private:
  const AppContext& context_;
  Runtime& runtime_;
  ExitStops stops_;
  AppHooks hooks_;
  shell::Shell* shell_ = nullptr;
  Emitter emitter_;
  PacedEmitter paced_emitter_;
  std::unique_ptr<AppState> owned_state_;
  std::atomic<AppState*> state_{nullptr};
};

// Await the link's refresh or reset; nothing happens while none was handed in.
boost::asio::awaitable<void> refresh_link(const App& app);
boost::asio::awaitable<void> reset_link(const App& app);

}  // namespace vorn
