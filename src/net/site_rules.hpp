#pragma once
// Address rules shared by the browser engine and the guard proxy: a lenient address parse that
// never fails, the host key both sides compare, the same-site test, the search for the person's
// private values in an address or body, and the refusal notes every browser answer carries.
// Pure functions; no engine or network state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The refusal sentences of the guard and the engine. They are matched word for word by
// `refusal_reason`, so every producer takes them from here.
namespace refusal {
inline constexpr std::string_view missing_host = "missing host";
inline constexpr std::string_view not_web = "only http(s)";
inline constexpr std::string_view no_connection = "couldn't connect";
inline constexpr std::string_view no_answer = "host does not resolve";
inline constexpr std::string_view closed = "the browser is closed";
inline constexpr std::string_view websocket = "WebSockets are not allowed";
inline constexpr std::string_view internal_host = "internal hosts are not allowed";
inline constexpr std::string_view other_site = "the request names another site than its address";
inline constexpr std::string_view background = "the browser's own background services are not allowed";
inline constexpr std::string_view private_address = "private and internal network addresses are not allowed";
inline constexpr std::string_view own_network = "addresses on this computer's own network are not allowed";
inline constexpr std::string_view locked =
    "the page is locked: nothing it didn't ask for in an allowed request connects";
// "port 8080 isn't a web port"
std::string bad_port(std::uint32_t port);
}  // namespace refusal

// The header by which the guard marks the answers it writes itself, the refusal pages among them:
// its value is the guard's secret of the session, so no site's answer passes for the guard's, then
// a space and the answer's sentence.
inline constexpr std::string_view answer_mark_header = "Vorn-Guard";

struct SiteRule {
  std::string scheme;               // lower case; empty when the address has none
  std::optional<std::string> host;  // as written; absent without an authority or when empty
  std::optional<std::uint16_t> port;
  std::string path;  // after the authority, up to the first "?" or "#"

  bool operator==(const SiteRule&) const = default;
};

SiteRule parse_site_rule(std::string_view text);
// An http or https address with a host.
bool is_web_address(const SiteRule& rule);
// The host key: ASCII letters lower-cased, trailing dots removed, then surrounding brackets
// removed, and a host that ends in a number read as the IPv4 address a browser takes it for
// ("0x7f00002a" is 127.0.0.42). Only dots or brackets, or a number that is no address, give the
// empty text.
std::string normalize_host(std::string_view host);
// The registrable part of a host name by the public suffix list, lower-cased, in ASCII (an
// international name as its punycode) and without trailing dots: "a.b.example.co.uk" is
// "example.co.uk", "a.b.github.io" is "b.github.io", "bücher.de" is "xn--bcher-kva.de". A public
// suffix itself and an address are their own key.
std::string site_key(std::string_view host);
// Whether address b belongs to the site of the http(s) address a: the same host, or for names the
// same registrable part.
bool same_site(std::string_view a, std::string_view b);

// The private values that occur in the text, in the order of `values`. Both sides are compared by
// their letters and digits only (any script, lower-cased, after percent- and plus-decoding), so
// punctuation, spacing, case and encoding do not hide a value; values shorter than 5 bytes after
// that are never looked for.
std::vector<std::string> find_private_values(std::string_view text, const std::vector<std::string>& values);

// The short code of a refusal sentence ("no_host", "bad_port", ... or "refused").
std::string_view refusal_reason(std::string_view sentence);
// False for the two refusals that are part of normal running (a closed browser, its own
// background traffic) and so are never noted.
bool is_reported_refusal(std::string_view sentence);

struct Refusal {
  std::string target;  // at most 200 characters
  std::string why;     // a code of `refusal_reason`

  bool operator==(const Refusal&) const = default;
};

// The refusal part of a browser session's notes.
struct RefusalNotes {
  static constexpr std::size_t max_refused = 50;
  std::vector<Refusal> refused;  // each distinct (target, why) once
  std::uint64_t dropped = 0;     // distinct refusals that did not fit
  std::uint64_t total = 0;       // every refusal noted, never reset
  std::optional<Refusal> last;
  // The targets a navigation waits for (its address, then each address its document went on to:
  // a redirect, a refresh, a script's navigation), each with the reasons it was refused (once
  // each) since the watch began.
  static constexpr std::size_t max_watched = 64;
  struct Watched {
    std::string key;     // as `target_key` makes it
    std::string target;  // as the watch was given it
    std::vector<std::string> whys;
    std::uint64_t noted = 0;  // the total at its last refusal
  };
  std::vector<Watched> watched;
};

// A refusal target "host:port" as the engine and the guard both key it: the host through
// `normalize_host`, so that "BlackHole.EXAMPLE.:80" and the browser's "blackhole.example:80", or
// "0xb002a4c:80" and "11.0.42.76:80", are one target.
std::string target_key(std::string_view target);
// Records one refusal. The caller holds the notes' lock.
void note_refusal(RefusalNotes& notes, std::string_view target, std::string_view sentence);
// From now on the refusals of `target` (in any spelling of its host) are kept apart, however many
// others come; the targets watched before are let go. The caller holds the notes' lock.
void watch_refusals(RefusalNotes& notes, std::string_view target);
// Watches one more target beside the first, which stays watched; beyond `max_watched` the
// earliest of the others is let go. The caller holds the notes' lock.
void watch_refusals_also(RefusalNotes& notes, std::string_view target);
// The reasons `target` was refused since its watch began (none when it is not watched).
std::vector<std::string> watched_whys(const RefusalNotes& notes, std::string_view target);

}  // namespace vorn
