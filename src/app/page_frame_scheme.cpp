/*
 * Answers requests for one fixed HTML document. A request is checked for window and live flag,
 * then method, then address, and the first failed check ends it with a bare status. A request that
 * passes gets the document with the interface origin written into its text, plus headers that
 * confine it. The same origin goes into the body and into `frame-ancestors`, so the two cannot
 * disagree.
 */
#include "app/page_frame_scheme.hpp"

#include "config/app_identity.hpp"
#include "core/url.hpp"

namespace vorn {
namespace {

// Must end with "; " because serve_vornpage appends the `frame-ancestors` and `sandbox` directives
// straight after it.
constexpr std::string_view page_frame_policy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:; "
    "connect-src 'none'; media-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; "
    "object-src 'none'; manifest-src 'none'; form-action 'none'; base-uri 'none'; ";

constexpr std::string_view permissions_policy =
    "camera=(), microphone=(), geolocation=(), payment=(), usb=(), serial=(), bluetooth=(), hid=(), midi=(), "
    "display-capture=(), clipboard-read=(), clipboard-write=(), publickey-credentials-get=(), "
    "screen-wake-lock=(), xr-spatial-tracking=()";

shell::SchemeResponse refusal(int status) { return shell::SchemeResponse{status, {}, {}}; }

}  // namespace

std::string page_frame_body(std::string_view interface_origin) {
  constexpr std::string_view expression = "location.origin";
  const std::string quoted = "'" + std::string(interface_origin) + "'";
  const std::string_view document = page_frame_document();
  std::string body;
  body.reserve(document.size());
  std::size_t from = 0;
  for (auto at = document.find(expression); at != std::string_view::npos; at = document.find(expression, from)) {
    body.append(document.substr(from, at - from)).append(quoted);
    from = at + expression.size();
  }
  body.append(document.substr(from));
  return body;
}

shell::SchemeResponse serve_vornpage(const shell::SchemeRequest& request, bool live,
                                     std::string_view interface_origin) {
  // Comes first, so another window, or a request while the flag is off, gets 403 whatever its
  // method or address.
  if (request.view_label != config::main_window || !live) return refusal(403);
  if (request.method != "GET") return refusal(405);
  const auto url = parse_url(request.uri);
  if (!url || !url->host || (*url->host != "vornpage.localhost" && *url->host != "localhost")) return refusal(404);
  if ((url->path != "/" && !url->path.empty()) || url->query) return refusal(404);
  return shell::SchemeResponse{
      200,
      {{"content-type", "text/html; charset=utf-8"},
       {"cache-control", "no-cache"},
       {"referrer-policy", "no-referrer"},
       {"x-content-type-options", "nosniff"},
       {"x-dns-prefetch-control", "off"},
       {"Permissions-Policy", std::string(permissions_policy)},
       {"content-security-policy", std::string(page_frame_policy) + "frame-ancestors " +
                                       std::string(interface_origin) + "; sandbox allow-scripts"}},
      page_frame_body(interface_origin)};
}

}  // namespace vorn
