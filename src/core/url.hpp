#pragma once
// Absolute URLs read the way browsers read them (the WHATWG URL Standard), so that an address the
// user types, a link the system hands us and an address we build compare exactly as a web view
// would see them. Every member holds its serialised (percent-encoded) form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // domains lower-cased and in ASCII, IPv6 in brackets
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::string path;                   // "/a/b", or an opaque path such as "settings" in vorn:settings
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool operator==(const Url&) const = default;

  bool is_special() const;
  bool has_opaque_path() const { return !host && (path.empty() || path.front() != '/'); }
  // The whole address as a browser writes it.
  std::string href() const;
  // "scheme://host[:port]" for http(s), ws(s) and ftp; "null" when the origin is opaque.
  std::string origin() const;
  // Host and port as one text ("example.com:8443"); empty without a host.
  std::string host_and_port() const;
};

// Nothing when the text is not an absolute URL.
std::optional<Url> parse_url(std::string_view text);
// A URL reference (absolute, "//host…", "/path", "?query", "#fragment" or a relative path) read
// against an absolute base with a host; nothing when the result is not a URL.
std::optional<Url> resolve_url(const Url& base, std::string_view reference);

// A host as browsers read it when it ends in a number: the IPv4 address it spells, in dotted
// decimal ("0x7f00002a", "127.1", "0177.0.0.1" and "2130706474" all spell one), or the empty text
// when it spells none ("1.2.3.256", "1.2.3.4.5"), which a browser refuses as a host. Names and
// IPv6 addresses (any host with a colon) come back unchanged.
std::string read_numeric_host(std::string_view host);

// A domain name as Chromium reads it and sends it: lower case, and in ASCII after UTS 46 (an
// international name as its punycode); a name in plain ASCII is only lower-cased, "xn--" labels
// included. Nothing when Chromium refuses the name. Forbidden characters are the caller's to check.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// "%XX" escapes decoded to their bytes; a "%" without two hex digits stays as typed.
std::string percent_decode(std::string_view text);

// A query read as application/x-www-form-urlencoded pairs, in order; the text is the query
// without its "?". Names and values are decoded ("+" is a space) and always valid UTF-8.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query);

}  // namespace vorn
