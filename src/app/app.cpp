#include "app/app.hpp"

#include "app/app_state.hpp"

namespace vorn {

ExitStops default_exit_stops() { return {}; }

App::App(const AppContext& context, Runtime& runtime, ExitStops stops)
    : context_(context), runtime_(runtime), stops_(std::move(stops)) {}

App::~App() = default;

void App::manage(std::unique_ptr<AppState> state) {
  if (owned_state_) return;  // handed over once, never replaced
  owned_state_ = std::move(state);
  state_.store(owned_state_.get(), std::memory_order_release);
}

}  // namespace vorn
