/*
 * Checks how a `vornpage` request is answered and how the page document behind that answer is
 * built. The request tests go from caller, live setting, method and address to a status, and only
 * a 200 may bring headers and a body. The document tests then tie the served text to the raw
 * document, in which one expression gives way to the quoted interface origin. Counting text
 * occurrences links the two views.
 */
#include "app/page_frame_scheme.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

constexpr std::string_view origin = "vorn-app://localhost";

// Counts without overlap, because each search resumes after the whole match. `part` must not be
// empty, or the search would find the same place forever.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

TEST(ServeVornpage, RefusalsCarryOnlyTheirStatus) {
  struct Case {
    std::string_view label;
    bool live;
    std::string_view method;
    std::string_view uri;
    int status;
  };
  // Apart from the third row, each row breaks one condition, so its status names the check that
  // refused it. The 404 rows show that the host is matched by case and that a bare `?` already
  // makes a different address.
  const Case cases[] = {
      {"main", false, "GET", "vornpage://localhost/", 403},
      {"preview-1", true, "GET", "vornpage://localhost/", 403},
      {"preview-1", false, "GET", "vornpage://localhost/", 403},
      {"main", true, "POST", "vornpage://localhost/", 405},
      {"main", true, "GET", "vornpage://example.com/", 404},
      {"main", true, "GET", "vornpage://LOCALHOST/", 404},
      {"main", true, "GET", "vornpage:/", 404},
      {"main", true, "GET", "vornpage://localhost/index.html", 404},
      {"main", true, "GET", "vornpage://localhost/?x", 404},
      {"main", true, "GET", "vornpage://localhost/?", 404},
  };
  for (const auto& c : cases) {
    const auto response = serve_vornpage({std::string(c.label), std::string(c.method), std::string(c.uri)}, c.live, origin);
    EXPECT_EQ(response.status, c.status) << c.label << " " << c.method << " " << c.uri;
    EXPECT_TRUE(response.headers.empty());
    EXPECT_TRUE(response.body.empty());
  }
}

TEST(ServeVornpage, ServesTheDocumentWithItsHeaders) {
  for (std::string_view uri : {"vornpage://localhost/", "vornpage://localhost", "vornpage://vornpage.localhost/"}) {
    const auto response = serve_vornpage({"main", "GET", std::string(uri)}, true, origin);
    ASSERT_EQ(response.status, 200) << uri;
    const std::vector<std::pair<std::string, std::string>> expected{
        {"content-type", "text/html; charset=utf-8"},
        {"cache-control", "no-cache"},
        {"referrer-policy", "no-referrer"},
        {"x-content-type-options", "nosniff"},
        {"x-dns-prefetch-control", "off"},
        {"Permissions-Policy",
         "camera=(), microphone=(), geolocation=(), payment=(), usb=(), serial=(), bluetooth=(), hid=(), "
         "midi=(), display-capture=(), clipboard-read=(), clipboard-write=(), publickey-credentials-get=(), "
         "screen-wake-lock=(), xr-spatial-tracking=()"},
        {"content-security-policy",
         "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:; "
         "connect-src 'none'; media-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; "
         "object-src 'none'; manifest-src 'none'; form-action 'none'; base-uri 'none'; "
         "frame-ancestors vorn-app://localhost; sandbox allow-scripts"},
    };
    // Compares the pairs as a list, so the order of the headers and the spelling of their names
    // count too.
    EXPECT_EQ(response.headers, expected);
    // Index 5 is Permissions-Policy: fifteen entries of 208 characters together, plus fourteen
    // two-character separators, give 236.
    EXPECT_EQ(response.headers[5].second.size(), 236u);
    EXPECT_EQ(count(response.body, "location.origin"), 0u);
    EXPECT_EQ(count(response.body, "'vorn-app://localhost'"), 3u);
  }
}

TEST(PageFrameDocument, CarriesTheOriginExpressionThreeTimesAndTheFramePolicy) {
  const auto document = page_frame_document();
  EXPECT_EQ(count(document, "location.origin"), 3u);
  // The document's own policy is the served one without frame-ancestors and sandbox.
  EXPECT_NE(document.find("content=\"default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                          "img-src data:; font-src data:; connect-src 'none'; media-src 'none'; frame-src 'none'; "
                          "child-src 'none'; worker-src 'none'; object-src 'none'; manifest-src 'none'; "
                          "form-action 'none'; base-uri 'none'\">"),
            std::string_view::npos);
  // Each replacement swaps the 15 characters of `location.origin` for the origin in quotes. Here
  // that is 20 + 2 - 15 = 7 more, so the body grows by 21.
  EXPECT_EQ(page_frame_body(origin).size(), document.size() + 3 * (origin.size() + 2 - 15));
}

}  // namespace
}  // namespace vorn
