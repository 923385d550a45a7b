/*
 * Turns addresses and host names into comparable forms, and uses them to decide what counts as one
 * site and to record refused connections; it also finds private values in a text. parse_site_rule
 * splits an address into parts, site_key reduces a host to its registrable domain, and
 * normalize_host gives the spelling used in target keys. The refusal functions share a
 * RefusalNotes owned by the caller: watch_refusals starts a fresh watch list, watch_refusals_also
 * extends it, note_refusal records into it and watched_whys reads it back.
 */
#include "net/site_rules.hpp"

#include "core/url.hpp"
#include "core/utf8.hpp"

#include <glib.h>
#include <libpsl.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vorn {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

std::optional<std::uint16_t> port_of(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_ascii_digit)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so value never passes 655359 and a long run of digits can't
    // overflow.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Calls `fn` with each Unicode character of valid UTF-8 text (only valid text may come here).
template <class Fn>
void each_char(std::string_view text, Fn fn) {
  // The step comes from the lead byte alone, so a cut-off sequence would carry the pointer past
  // the end; callers run their text through utf8_lossy first.
  for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) fn(g_utf8_get_char(at));
}

// Digits, dots and other numeric characters only, or any colon: a literal address, not a name.
bool looks_like_ip(std::string_view host) {
  if (host.empty()) return false;
  if (host.find(':') != std::string_view::npos) return true;
  bool numeric = true;
  each_char(utf8_lossy(host), [&](gunichar c) {
    if (c == '.' || (c < 0x80 && is_ascii_digit(static_cast<char>(c)))) return;
    GUnicodeType type = g_unichar_type(c);
    if (type != G_UNICODE_DECIMAL_NUMBER && type != G_UNICODE_LETTER_NUMBER && type != G_UNICODE_OTHER_NUMBER)
      numeric = false;
  });
  return numeric;
}

void append_char(std::string& out, gunichar c) {
  // g_unichar_to_utf8 writes up to six bytes and no terminator, so its returned length bounds the
  // append.
  char utf8[6];
  out.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c, utf8)));
}

// Lower-cased character by character, so that a NUL inside the text cannot cut it short.
std::string unicode_lower(std::string_view text) {
  std::string out;
  each_char(utf8_lossy(text), [&](gunichar c) { append_char(out, g_unichar_tolower(c)); });
  return out;
}

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Letters and digits of every script, lower-cased: a value written in Cyrillic or with Arabic
// digits is as protected as one in Latin letters.
std::string private_value_key(std::string_view text) {
  // Percent escapes and "+" are decoded first, and a "%" without two hex digits stays as it is.
  // Separators then drop out, so "AB-12+3" and "ab%2D123" both give "ab123".
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += c == '+' ? ' ' : c;
    }
  }
  std::string key;
  each_char(utf8_lossy(decoded), [&](gunichar c) {
    if (g_unichar_isalpha(c) || g_unichar_isdigit(c)) append_char(key, g_unichar_tolower(c));
  });
  return key;
}

// refusal_reason compares whole sentences with these constants, so only fixed sentences can be
// listed; the one for ports carries a number and is recognised by its opening words instead.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> reason_codes{{
    {refusal::internal_host, "internal_host"},
    {refusal::missing_host, "no_host"},
    {refusal::not_web, "not_web"},
    {refusal::no_connection, "no_connection"},
    {refusal::background, "background"},
    {refusal::other_site, "other_site"},
    {refusal::no_answer, "no_answer"},
    {refusal::closed, "closed"},
    {refusal::private_address, "private_address"},
    {refusal::websocket, "websocket"},
    {refusal::own_network, "own_network"},
    {refusal::locked, "locked"},
}};

// The public suffix list the system keeps up to date (the publicsuffix package's), or the one built
// into libpsl when that is older or missing. Loaded once and kept for the process's life.
const psl_ctx_t* suffix_list() {
  // A static local is initialised once even when several threads arrive together.
  static const psl_ctx_t* list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

}  // namespace

std::string site_key(std::string_view host) {
  std::string lower = unicode_lower(host);
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  // An address has no registrable part, and a NUL would cut the name short of its real suffix.
  if (looks_like_ip(lower) || lower.find('\0') != std::string::npos) return lower;
  // An international name is one site with its punycode, the only form the browser sends.
  if (auto ascii = domain_to_ascii(lower)) lower = std::move(*ascii);
  const psl_ctx_t* list = suffix_list();
  // The result points into lower, so it is copied into a string of its own before lower goes away.
  // It is null when the name has no registrable part.
  const char* registrable = list ? psl_registrable_domain(list, lower.c_str()) : nullptr;
  // A public suffix itself ("github.io", "co.uk") is nobody's site but its own.
  return registrable ? std::string(registrable) : lower;
}

std::string refusal::bad_port(std::uint32_t port) { return "port " + std::to_string(port) + " isn't a web port"; }

SiteRule parse_site_rule(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= 32) ++start;
  std::string cleaned;
  for (char c : text.substr(start))
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;

  SiteRule rule;
  std::string_view rest = cleaned;
  if (std::size_t colon = rest.find(':'); colon != std::string_view::npos && is_scheme(rest.substr(0, colon))) {
    rule.scheme = ascii_lower(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }

  std::string_view remainder = rest;
  if (rest.starts_with("//")) {
    std::string_view after = rest.substr(2);
    std::string_view authority = after.substr(0, after.find_first_of("/?#"));
    remainder = after.substr(authority.size());
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    std::string_view port_text;
    if (authority.starts_with('[')) {
      std::size_t close = authority.find(']');
      // Brackets keep an IPv6 address's own colons apart from the port's: in "[::1]:80" close is
      // 4, so three characters are taken and the port is looked for from there on.
      host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      if (close != std::string_view::npos)
        if (std::size_t colon = authority.find(':', close); colon != std::string_view::npos)
          port_text = authority.substr(colon + 1);
    } else {
      std::size_t colon = authority.find(':');
      host = authority.substr(0, colon);
      if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }
    if (!host.empty()) rule.host = std::string(host);
    // A missing, non-numeric or too large port all leave the rule without one.
    rule.port = port_of(port_text);
  }
  rule.path = std::string(remainder.substr(0, remainder.find_first_of("?#")));
  return rule;
}

bool is_web_address(const SiteRule& rule) { return (rule.scheme == "http" || rule.scheme == "https") && rule.host; }

std::string normalize_host(std::string_view host) {
  std::string out = ascii_lower(host);
  while (!out.empty() && out.back() == '.') out.pop_back();
  auto bracket = [](char c) { return c == '[' || c == ']'; };
  std::size_t begin = 0;
  while (begin < out.size() && bracket(out[begin])) ++begin;
  std::size_t end = out.size();
  while (end > begin && bracket(out[end - 1])) --end;
  return read_numeric_host(std::string_view(out).substr(begin, end - begin));
}

bool same_site(std::string_view a, std::string_view b) {
  SiteRule first = parse_site_rule(a);
  SiteRule second = parse_site_rule(b);
  if (!first.host || !second.host || (first.scheme != "http" && first.scheme != "https")) return false;
  if (*first.host == *second.host) return true;
  // An address has no parent domain to share, so it matches only a host written exactly alike.
  if (looks_like_ip(*first.host) || looks_like_ip(*second.host)) return false;
  return site_key(*first.host) == site_key(*second.host);
}

std::vector<std::string> find_private_values(std::string_view text, const std::vector<std::string>& values) {
  std::string haystack = private_value_key(text);
  std::vector<std::string> found;
  for (const std::string& value : values) {
    std::string key = private_value_key(value);
    // The length is in UTF-8 bytes of the reduced key: "12-34" gives four and is skipped, while
    // three Cyrillic letters give six and count. Very short keys would turn up by chance in
    // ordinary text.
    if (key.size() >= 5 && haystack.find(key) != std::string::npos) found.push_back(value);
  }
  return found;
}

std::string_view refusal_reason(std::string_view sentence) {
  for (const auto& [text, code] : reason_codes)
    if (sentence == text) return code;
  if (sentence.starts_with("port ")) return "bad_port";
  return "refused";
}

bool is_reported_refusal(std::string_view sentence) {
  return sentence != refusal::closed && sentence != refusal::background;
}

std::string target_key(std::string_view target) {
  // The last colon splits off the port, which is kept as written, so "Example.com.:443" and
  // "example.com:443" share one key.
  const std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return normalize_host(target);
  return normalize_host(target.substr(0, colon)) + std::string(target.substr(colon));
}

void note_refusal(RefusalNotes& notes, std::string_view target, std::string_view sentence) {
  if (!is_reported_refusal(sentence)) return;
  // The target is cut before its key is made, just as the watching functions do; a different cut
  // here would make long targets miss their watch.
  Refusal entry{first_characters(target, 200), std::string(refusal_reason(sentence))};
  ++notes.total;
  notes.last = entry;
  const std::string key = target_key(entry.target);
  // Watched targets come before the early returns below, so they still learn their reasons when
  // the refusal is a repeat or the list is full.
  if (auto watched = std::find_if(notes.watched.begin(), notes.watched.end(),
                                  [&](const RefusalNotes::Watched& one) { return one.key == key; });
      watched != notes.watched.end()) {
    if (std::find(watched->whys.begin(), watched->whys.end(), entry.why) == watched->whys.end())
      watched->whys.push_back(entry.why);
    // The running total serves as a sequence number: the watched target refused last holds the
    // highest.
    watched->noted = notes.total;
  }
  if (std::find(notes.refused.begin(), notes.refused.end(), entry) != notes.refused.end()) return;
  // A repeat of a listed refusal has returned by now, so dropped counts only refusals that found
  // no place.
  if (notes.refused.size() >= RefusalNotes::max_refused) {
    ++notes.dropped;
    return;
  }
  notes.refused.push_back(std::move(entry));
}

void watch_refusals(RefusalNotes& notes, std::string_view target) {
  notes.watched.clear();
  watch_refusals_also(notes, target);
}

void watch_refusals_also(RefusalNotes& notes, std::string_view target) {
  const std::string cut = first_characters(target, 200);
  std::string key = target_key(cut);
  if (std::any_of(notes.watched.begin(), notes.watched.end(),
                  [&](const RefusalNotes::Watched& one) { return one.key == key; }))
    return;
  // The first target keeps its place, and the oldest of the others makes room.
  if (notes.watched.size() >= RefusalNotes::max_watched) notes.watched.erase(notes.watched.begin() + 1);
  notes.watched.push_back(RefusalNotes::Watched{std::move(key), cut, {}});
}

// An empty result means either that the target isn't watched or that nothing has been refused for
// it since.
std::vector<std::string> watched_whys(const RefusalNotes& notes, std::string_view target) {
  const std::string key = target_key(first_characters(target, 200));
  for (const auto& one : notes.watched)
    if (one.key == key) return one.whys;
  return {};
}

}  // namespace vorn
