/*
 * Reads URL text into a Url whose parts are already normalized and escaped, and writes such parts
 * back as text. parse_url cleans the text, cuts off scheme, fragment and query in that order, then
 * gives an authority to parse_authority and parse_host and the path to normalize_path. Whether the
 * scheme stands in the special table decides how slashes, hosts, default ports and empty paths are
 * treated. resolve_url composes an absolute text from base and reference and sends it through
 * parse_url again, so both follow one set of rules.
 */
#include "core/url.hpp"

#include "core/utf8.hpp"

#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/ipv6_address.hpp>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace vorn {
namespace {

namespace urls = boost::urls;
using urls::grammar::lut_chars;

// The standard's percent-encode sets, written as the characters that stay as they are. "%" always
// stays, so escapes already in the text are kept; bytes of non-ASCII characters are encoded.
constexpr lut_chars c0_control_keep([](char c) { return c >= 0x20 && c <= 0x7e; });
constexpr lut_chars fragment_keep = c0_control_keep - lut_chars(" \"<>`");
// The special-query, path and userinfo sets are all cut from this one, so a character removed here
// is encoded in those parts too.
constexpr lut_chars query_keep = c0_control_keep - lut_chars(" \"#<>");
constexpr lut_chars special_query_keep = query_keep - lut_chars("'");
constexpr lut_chars path_keep = query_keep - lut_chars("?`{}");
constexpr lut_chars userinfo_keep = path_keep - lut_chars("/:;=@[\\]^|");

// NUL comes in through a predicate because the character list is a C string, which would end at
// it.
constexpr lut_chars forbidden_host_chars =
    lut_chars("\t\n\r #/:<>?@[\\]^|") + lut_chars([](char c) { return c == '\0'; });
// Checked on the decoded domain, so a "%" still there is refused. The test for c >= 0 matters
// where char is signed: bytes of non-ASCII characters are negative there and would otherwise count
// as controls.
constexpr lut_chars forbidden_domain_chars =
    forbidden_host_chars + lut_chars([](char c) { return (c >= 0 && c < 0x20) || c == '%' || c == 0x7f; });

// A scheme whose URLs get the browser's special treatment. One without a default port ("file") has
// no port to leave out.
struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};
constexpr std::array<SpecialScheme, 6> special_schemes{{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// The comparison is exact, so the scheme must already be in lower case. The pointer leads into the
// constant table and stays valid; null means the scheme is not special.
const SpecialScheme* find_special(std::string_view scheme) {
  auto found = std::ranges::find(special_schemes, scheme, &SpecialScheme::name);
  return found == special_schemes.end() ? nullptr : &*found;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The digit's value, or -1 for anything else. The IPv4 reader uses it for decimal and octal as
// well and checks the radix itself.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Boost's encoder insists on escaping "%", but browsers keep every "%" as typed, valid escape or not.
std::string percent_encode(std::string_view text, const lut_chars& keep) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (keep(c)) {
      out += c;
    } else {
      // Unsigned before the shift: a negative char would index outside the digits. The two bytes
      // of "é", C3 and A9, become "%C3%A9".
      auto byte = static_cast<unsigned char>(c);
      out += {'%', digits[byte >> 4], digits[byte & 15]};
    }
  }
  return out;
}

}  // namespace

namespace {

// What the browser's newer mapping table does differently from the system's ICU (Unicode 15.1's
// revision of UTS 46): the capital sharp s becomes "ß" rather than "ss", and these invisible
// characters are ignored rather than refused.
constexpr std::array<std::pair<UChar32, UChar32>, 8> newly_ignored{{
    {0x115F, 0x1160}, {0x17B4, 0x17B5}, {0x180E, 0x180E}, {0x2061, 0x2063},
    {0x206A, 0x206F}, {0x3164, 0x3164}, {0xFFA0, 0xFFA0}, {0x1D173, 0x1D17A},
}};
constexpr UChar32 capital_sharp_s = 0x1E9E;

std::string with_newer_mappings(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(domain.data());
  const auto length = static_cast<std::int32_t>(domain.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c;
    // Moves `at` past one character, so start to at spans its bytes. An ill-formed sequence gives
    // a negative c, which matches no range below, and its bytes are passed on as they stand.
    U8_NEXT(bytes, at, length, c);
    if (c == capital_sharp_s) {
      out += "\xC3\x9F";
      continue;
    }
    if (std::ranges::any_of(newly_ignored, [c](const auto& range) { return c >= range.first && c <= range.second; }))
      continue;
    out.append(domain.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
  return out;
}

}  // namespace

// UTS 46 non-transitional processing with the options Chromium gives ICU: joiners and
// right-to-left labels checked, hyphens and DNS lengths not, and no IDNA2008 rules beyond UTS 46's
// own.
std::optional<std::string> domain_to_ascii(std::string_view given) {
  if (given.find('\0') != std::string_view::npos) return std::nullopt;
  // An all-ASCII domain never reaches ICU: it is only lower-cased, and an empty one is refused.
  if (std::ranges::none_of(given, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return given.empty() ? std::nullopt : std::optional(ascii_lower(given));
  const std::string domain = with_newer_mappings(given);
  // Opened once, on the first non-ASCII domain, and shared by all threads for the rest of the run.
  // If opening fails, the null is kept and each later non-ASCII domain is refused.
  static const UIDNA* uts46 = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &error);
    return U_SUCCESS(error) ? made : nullptr;
  }();
  if (!uts46 || domain.size() > 4096) return std::nullopt;
  // Errors ICU may report without the domain being refused; any bit outside this mask refuses it.
  constexpr std::uint32_t ignored = UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  // Room for the encoded form to be longer than the input. Should it still not fit, ICU reports a
  // failure and the domain is refused rather than cut short.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode error = U_ZERO_ERROR;
  const std::int32_t length = uidna_nameToASCII_UTF8(uts46, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                     out.data(), static_cast<std::int32_t>(out.size()), &info, &error);
  // A length of 0 is possible without an error that counts: a domain made only of ignored
  // characters maps to nothing, and the empty label is among the tolerated errors.
  if (U_FAILURE(error) || (info.errors & ~ignored) != 0 || length <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or invalid escape stays as typed: "%4" and "%zz" come out unchanged. Decoding
    // is done once, so "%2541" gives "%41". The result may be no valid UTF-8, which is why the
    // callers here pass it through utf8_lossy.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// Gives one part more than there are separators, so the result is never empty, even for an empty
// text; callers rely on that when they take back(). The parts are views into `text` and must not
// outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hex after 0x. Values are
// capped above any valid one so long inputs cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // "0x1F" is 31, "017" is 15 and "08" is refused. A bare "0x" loses its prefix and counts as 0; a
  // lone "0" is too short for the octal case and stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // The cap of 2^40 lies above the largest address, 2^32 - 1, so a capped value still fails the
    // range checks, while 2^40 * 16 + 15 fits 64 bits easily.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

std::vector<std::string_view> ipv4_parts(std::string_view host) {
  auto parts = split(host, '.');
  // One trailing dot is allowed: "1.2.3.4." still has four parts. After a second one an empty part
  // remains, which parse_ipv4_number refuses.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  return parts;
}

// Decides whether a host must be an IPv4 address. When it says yes, a failure of parse_ipv4
// refuses the host instead of letting it pass as a name.
bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  // Digits alone are enough, even when they are no valid number: "example.08" counts as numeric
  // here and is then refused by parse_ipv4.
  if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = ipv4_parts(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  // Every number but the last stands for exactly one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(address >> 24), unsigned(address >> 16 & 255),
                unsigned(address >> 8 & 255), unsigned(address & 255));
  return text;
}

// Lower-case hex pieces without leading zeros; the first longest run of two or more zero pieces
// becomes "::".
std::string serialize_ipv6(const urls::ipv6_address::bytes_type& bytes) {
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = unsigned(bytes[2 * i]) << 8 | bytes[2 * i + 1];
  // Starting at length 1 keeps a single zero piece from being compressed, and the strict
  // comparison below keeps the first of two equally long runs.
  int compress = -1, compress_length = 1;
  for (int i = 0; i < 8;) {
    int length = 0;
    while (i + length < 8 && pieces[i + length] == 0) ++length;
    if (length > compress_length) compress = i, compress_length = length;
    i += std::max(length, 1);
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // The piece before the run has already written its colon, so one more completes "::"; at the
      // start both are needed. The pieces 1,0,0,2,0,0,0,3 give "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      i += compress_length - 1;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

// Gives the host in its normalized form, or nothing when it is invalid. Brackets always mean IPv6;
// otherwise only special schemes have their host read as a domain or an IPv4 address.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    auto address = urls::parse_ipv6_address(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(address->to_bytes()) + "]";
  }
  if (!special) {
    // Such a host is not decoded, lower-cased or read as a number; it is only checked and its
    // control and non-ASCII bytes are escaped.
    if (std::ranges::any_of(input, [](char c) { return forbidden_host_chars(c); })) return std::nullopt;
    return percent_encode(input, c0_control_keep);
  }
  // Decoding comes before the checks, so an escaped character is judged as what it stands for:
  // "%65xample.com" becomes "example.com", and "%2F" is refused as the slash it hides.
  auto ascii = domain_to_ascii(utf8_lossy(percent_decode(input)));
  if (!ascii || std::ranges::any_of(*ascii, [](char c) { return forbidden_domain_chars(c); })) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Fills username, password, host and port as it goes, so after false the url is half written and
// must be dropped, as parse_url does.
bool parse_authority(Url& url, std::string_view authority, const SpecialScheme* special) {
  // The last "@" ends the userinfo; earlier ones belong to it and get encoded. "a@b@host" has the
  // username "a%40b".
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    auto userinfo = authority.substr(0, at);
    auto colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), userinfo_keep);
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), userinfo_keep);
    authority.remove_prefix(at + 1);
  }
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  // Looks for the first colon outside brackets, so that those within "[::1]:8080" are not taken
  // for the port's.
  for (std::size_t i = 0; i < authority.size() && port_colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) port_colon = i;
  }
  auto host_text = authority.substr(0, port_colon);
  if (host_text.empty()) {
    if (special || at != std::string_view::npos || port_colon != std::string_view::npos) return false;
    url.host = "";
    return true;
  }
  url.host = parse_host(host_text, special != nullptr);
  if (!url.host) return false;
  if (port_colon == std::string_view::npos) return true;
  auto port_text = authority.substr(port_colon + 1);
  if (!std::ranges::all_of(port_text, is_digit)) return false;
  if (port_text.empty()) return true;
  std::uint64_t port = 0;
  // Capped at 2^20, above any valid port, so that a long row of digits cannot overflow and leading
  // zeros do no harm.
  for (char c : port_text) port = std::min<std::uint64_t>(port * 10 + (c - '0'), 1 << 20);
  if (port > 65535) return false;
  if (!special || special->default_port != port) url.port = static_cast<std::uint16_t>(port);
  return true;
}

// "." written plainly or as "%2e" in either letter case.
bool is_dot(std::string_view text) {
  return text == "." || (text.size() == 3 && text[0] == '%' && text[1] == '2' && (text[2] == 'e' || text[2] == 'E'));
}
bool is_single_dot(std::string_view segment) { return is_dot(segment); }
bool is_double_dot(std::string_view segment) {
  // Tries a first dot of one character (".") and of three ("%2e"), with the rest as the second,
  // which covers all four spellings such as ".%2e".
  for (std::size_t first : {std::size_t{1}, std::size_t{3}})
    if (segment.size() > first && is_dot(segment.substr(0, first)) && is_dot(segment.substr(first))) return true;
  return false;
}

// A hierarchical path with its dot segments applied and each segment percent-encoded.
std::string normalize_path(std::string_view path) {
  // The output puts a slash before every segment, so the first one goes here; an empty path thus
  // comes out as "/".
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string> segments;
  auto parts = split(path, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (is_double_dot(parts[i])) {
      // At the root ".." has nothing to remove and is ignored.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." becomes "/a/", not "/a".
      if (last) segments.emplace_back();
    } else if (is_single_dot(parts[i])) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(parts[i], path_keep));
    }
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

// "scheme:" at the start of a cleaned text: the scheme in lower case, or nothing when the text
// does not start with one (and is then a reference without a scheme).
std::optional<std::string> leading_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  // The search starts at the second character, but `end` is counted from the start of `text`, so
  // it is also the scheme's length.
  auto end = std::ranges::find_if_not(text.substr(1), [](char c) {
               return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
             }) - text.begin();
  // The run must stop at a colon. "foo/bar:1" therefore has no scheme, while "localhost:8080" has
  // the scheme "localhost".
  if (end >= std::ssize(text) || text[end] != ':') return std::nullopt;
  return ascii_lower(text.substr(0, end));
}

// Leading and trailing C0 controls and spaces go, and tabs and line breaks anywhere.
std::string clean_input(std::string_view text) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

bool Url::is_special() const { return find_special(scheme) != nullptr; }

std::string Url::host_and_port() const {
  if (!host) return "";
  return port ? *host + ":" + std::to_string(*port) : *host;
}

// Joins the parts as they are without escaping anything, so they must already be encoded, as
// parse_url leaves them.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_and_port();
  } else if (!has_opaque_path() && path.starts_with("//")) {
    out += "/.";  // keeps the path from being read back as a host
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse_url(path);
    return inner && (inner->scheme == "http" || inner->scheme == "https") ? inner->origin() : "null";
  }
  if (!is_special() || scheme == "file") return "null";
  return scheme + "://" + host_and_port();
}

std::optional<Url> parse_url(std::string_view text) {
  auto input = clean_input(text);
  std::string_view rest = input;
  auto scheme = leading_scheme(rest);
  if (!scheme) return std::nullopt;
  Url url;
  url.scheme = std::move(*scheme);
  // Lower-casing keeps the length, so the scheme's size plus the colon is just what was read from
  // `rest`.
  rest.remove_prefix(url.scheme.size() + 1);
  const SpecialScheme* special = find_special(url.scheme);

  // "#" ends everything before it wherever it stands, and "?" everything up to the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), fragment_keep);
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1), special ? special_query_keep : query_keep);
    rest = rest.substr(0, question);
  }

  std::string hierarchy(rest);
  // Done after query and fragment were cut off, so a backslash in those stays, while one in the
  // authority or path separates like a slash.
  if (special) std::ranges::replace(hierarchy, '\\', '/');
  std::string_view remaining = hierarchy;
  bool is_file = special && special->name == "file";
  bool has_authority = false;
  if (special && !is_file) {
    // Browsers read "http:example.com" and "http:////example.com" as "http://example.com/".
    remaining.remove_prefix(std::min(remaining.find_first_not_of('/'), remaining.size()));
    has_authority = true;
  } else if (remaining.starts_with("//")) {
    remaining.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    auto end = remaining.find('/');
    auto authority = remaining.substr(0, end);
    remaining = end == std::string_view::npos ? std::string_view{} : remaining.substr(end);
    if (is_file) {
      // A file URL takes no userinfo or port: the whole authority goes to parse_host, which
      // refuses "@" and, outside brackets, ":". "localhost" means the same as no host.
      auto host = authority.empty() ? std::optional<std::string>("") : parse_host(authority, true);
      if (!host) return std::nullopt;
      url.host = *host == "localhost" ? "" : *host;
    } else if (!parse_authority(url, authority, special)) {
      return std::nullopt;
    }
  } else if (is_file) {
    url.host = "";
  }

  if (special || (has_authority && !remaining.empty()) || remaining.starts_with('/'))
    url.path = normalize_path(remaining);
  else if (!has_authority)
    url.path = percent_encode(remaining, c0_control_keep);
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query) {
  auto decode = [](std::string_view text) {
    std::string spaced(text);
    // Before decoding, so that only a typed "+" becomes a space and "%2B" still gives a plus.
    std::ranges::replace(spaced, '+', ' ');
    return utf8_lossy(percent_decode(spaced));
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto piece : split(query, '&')) {
    if (piece.empty()) continue;
    // Only the first "=" divides: "a=b=c" is a with "b=c". A piece without one gets an empty
    // value, and "=c" has an empty name.
    auto equals = piece.find('=');
    pairs.emplace_back(decode(piece.substr(0, equals)),
                       equals == std::string_view::npos ? std::string{} : decode(piece.substr(equals + 1)));
  }
  return pairs;
}

namespace {

// "scheme://userinfo@host:port" of a URL with a host, as its href writes it.
std::string authority_prefix(Url url) {
  // The URL came by value, so only a copy is stripped.
  url.path.clear();
  url.query.reset();
  url.fragment.reset();
  return url.href();
}

}  // namespace

// The URL Standard's reading of a reference against a base: the input is cleaned as for an
// absolute address first; a special scheme equal to the base's is followed by a reference to the
// base ("http:next", "http:/x"); any other scheme makes the reference absolute, and its failure a
// failure; for special schemes "\" counts as "/" in the slashes that start a reference.
std::optional<Url> resolve_url(const Url& base, std::string_view reference) {
  const std::string input = clean_input(reference);
  std::string_view rest = input;
  if (auto scheme = leading_scheme(rest)) {
    if (!find_special(*scheme) || *scheme != base.scheme || *scheme == "file") return parse_url(input);
    rest.remove_prefix(scheme->size() + 1);
  }
  // From here on the reference has no scheme of its own, or only the base's, and needs the base's
  // host to be placed under.
  if (!base.host) return std::nullopt;
  const bool special = base.is_special();
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  const std::string authority = authority_prefix(base);
  const std::string base_query = base.query ? "?" + *base.query : "";
  std::string text;
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    // Two slashes bring a host of their own, so only the scheme is taken from the base.
    text = base.scheme + ":" + std::string(rest);
  } else if (!rest.empty() && is_slash(rest[0])) {
    text = authority + std::string(rest);
  } else if (rest.empty()) {
    // The base's query survives only an empty reference or one that is just a fragment; the base's
    // own fragment is dropped in each case.
    text = authority + base.path + base_query;
  } else if (rest.starts_with('?')) {
    text = authority + base.path + std::string(rest);
  } else if (rest.starts_with('#')) {
    text = authority + base.path + base_query + std::string(rest);
  } else {
    text = authority + base.path.substr(0, base.path.rfind('/') + 1) + std::string(rest);
  }
  // Parsing again applies the dot segments: "../d" against "/a/b/c" is composed as "/a/b/../d" and
  // becomes "/a/d". Escapes from the base are not doubled, since "%" is never encoded.
  return parse_url(text);
}

std::string read_numeric_host(std::string_view host) {
  if (host.empty() || host.find(':') != std::string_view::npos || !ends_in_a_number(host)) return std::string(host);
  return parse_ipv4(host).value_or("");
}

}  // namespace vorn
