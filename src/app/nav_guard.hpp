#pragma once
// The rule that keeps the window `main` on the embedded interface: every navigation of that window
// (frames, new-window actions and window.open included) is decided here; other windows pass.
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

struct NavigationDecision {
  bool allow = false;
  // An ordinary web address the person followed: opened in the default browser instead.
  std::optional<std::string> hand_to_browser;
  bool operator==(const NavigationDecision&) const = default;
};

// `app_scheme` is the scheme of the interface origin (its host is "localhost"); `live` is the
// page-frame-live flag read once for this call.
NavigationDecision guard_main_navigation(std::string_view view_label, std::string_view url, bool live,
                                         std::string_view app_scheme);

}  // namespace vorn
