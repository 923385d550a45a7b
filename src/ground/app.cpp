/*
 * Keeps the application's state once handed over and awaits the link hooks, where an empty hook
 * completes at once.
 */
#include "ground/app.hpp"

#include "ground/app_state.hpp"

namespace vorn {

App::App(const AppContext& context, Runtime& runtime, ExitStops stops, AppHooks hooks)
    : context_(context), runtime_(runtime), stops_(std::move(stops)), hooks_(std::move(hooks)) {}

App::~App() = default;

void App::manage(std::unique_ptr<AppState> state) {
  if (owned_state_) return;  // handed over once, never replaced
  owned_state_ = std::move(state);
  // Stored last, with release: a thread that loads the pointer with acquire sees the state fully
  // built.
  state_.store(owned_state_.get(), std::memory_order_release);
}

boost::asio::awaitable<void> refresh_link(const App& app) {
  if (app.hooks().refresh_link) co_await app.hooks().refresh_link(app);
}

boost::asio::awaitable<void> reset_link(const App& app) {
  if (app.hooks().reset_link) co_await app.hooks().reset_link(app);
}

}  // namespace vorn
