/*
 * Decides whether a view may navigate to an address, and which refused addresses are handed on to
 * be opened outside. The rules run from the interface's own addresses to the live case and then to
 * outside links, and the first match decides.
 */
#include "app/nav_guard.hpp"

#include "config/app_identity.hpp"
#include "core/url.hpp"

namespace vorn {
namespace {

bool is_web(const Url& url) { return url.scheme == "http" || url.scheme == "https"; }

}  // namespace

NavigationDecision guard_main_navigation(std::string_view view_label, std::string_view url_text, bool live,
                                         std::string_view app_scheme) {
  // Views other than the main window are not restricted here.
  if (view_label != config::main_window) return {true, {}};
  const auto url = parse_url(url_text);
  if (!url) return {};
  if (url->scheme == app_scheme && url->host == "localhost") return {true, {}};
  // The interface's own address in web form: scheme vorn-app gives the host vorn-app.localhost.
  if (is_web(*url) && url->host == std::string(app_scheme) + ".localhost") return {true, {}};
  if (live) {
    const bool page_frame = url->scheme == "vornpage" && url->host == "localhost" && url->path == "/" &&
                            !url->query && !url->fragment;
    const std::string href = url->href();
    // The live case ends here, so a refused web or mail link is not handed on.
    return {page_frame || href == "about:blank" || href == "about:srcdoc", {}};
  }
  if (is_web(*url) && url->host != "vornpage.localhost") return {false, url->href()};
  // Mail and phone links go to the desktop's own application for them.
  if (url->scheme == "mailto" || url->scheme == "tel") return {false, url->href()};
  return {};
}

}  // namespace vorn
