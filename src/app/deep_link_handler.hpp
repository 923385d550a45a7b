#pragma once
// What happens when the system hands us `vorn:` links: the return of an account connect or a
// single sign-on completes its waiting hand-shake, and a page link takes the interface there.
#include "account/pending.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn {

class App;
struct AppState;

// Filled by the account's sign-in and connect code; an empty hook starts nothing.
struct DeepLinkHooks {
  // The hand-shake copy and the code of a matching return link; the task is started, not awaited.
  std::function<void(App&, PendingSignIn, std::string code)> finish_connect;
  std::function<void(App&, PendingSignIn, std::string code)> finish_sso;
};
DeepLinkHooks& deep_link_hooks();

// The payload of one delivery: a JSON array of the link texts.
std::string deep_link_payload(std::span<const std::string> links);

// Main thread. `bring_main_forward` un-minimises and focuses the window `main` (once per link).
void on_deep_link(App& app, std::string_view payload, const std::function<void()>& bring_main_forward);

}  // namespace vorn
