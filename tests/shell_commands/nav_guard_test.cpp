#include "app/nav_guard.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

struct Case {
  std::string_view label;
  std::string_view url;
  bool live;
  NavigationDecision decision;
};

const NavigationDecision allow{true, {}};
const NavigationDecision refuse{false, {}};

TEST(GuardMainNavigation, DecidesEveryNavigationOfMain) {
  const Case cases[] = {
      // Other windows carry their own guard.
      {"preview-1", "https://example.com/", false, allow},
      {"preview-1", "file:///etc/passwd", true, allow},
      // The interface itself, on its own scheme or its http(s) alias.
      {"main", "vorn-app://localhost/", false, allow},
      {"main", "vorn-app://localhost/deep/path?q#f", true, allow},
      {"main", "VORN-APP://localhost/", false, allow},
      {"main", "vorn-app://elsewhere/", false, refuse},
      {"main", "http://vorn-app.localhost/index.html", false, allow},
      {"main", "https://vorn-app.localhost/", true, allow},
      {"main", "ftp://vorn-app.localhost/", false, refuse},
      // Live pages on: exactly the page frame and its child documents.
      {"main", "vornpage://localhost/", true, allow},
      {"main", "vornpage://localhost", true, refuse},
      {"main", "vornpage://localhost/#x", true, refuse},
      {"main", "vornpage://localhost/?x", true, refuse},
      {"main", "vornpage://localhost/index.html", true, refuse},
      {"main", "about:srcdoc", true, allow},
      {"main", "about:blank", true, allow},
      {"main", "about:blank#x", true, refuse},
      {"main", "https://example.com/", true, refuse},
      {"main", "http://vornpage.localhost/", true, refuse},
      // Live pages off: web links go to the browser, everything else stays out.
      {"main", "https://Example.COM", false, {false, "https://example.com/"}},
      {"main", "http://example.com/a?b#c", false, {false, "http://example.com/a?b#c"}},
      {"main", "http://vornpage.localhost/", false, refuse},
      {"main", "vornpage://localhost/", false, refuse},
      {"main", "about:srcdoc", false, refuse},
      {"main", "about:blank", false, refuse},
      // Mail and phone links go to their own application.
      {"main", "mailto:someone@example.com", false, {false, "mailto:someone@example.com"}},
      {"main", "tel:+15550001111", false, {false, "tel:+15550001111"}},
      {"main", "mailto:someone@example.com", true, refuse},
      {"main", "javascript:alert(1)", false, refuse},
      {"main", "file:///etc/passwd", false, refuse},
      {"main", "not a url", false, refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guard_main_navigation(c.label, c.url, c.live, "vorn-app"), c.decision)
        << c.label << " " << c.url << " live=" << c.live;
  }
}

}  // namespace
}  // namespace vorn
