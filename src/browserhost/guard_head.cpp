/*
 * Turns the raw bytes of HTTP heads into decisions the proxy can act on, without touching a
 * socket. A request head goes through `parse_proxy_head`, which either names a tunnel's host and
 * port, or parses the absolute address, compares it with the Host line and rebuilds the head for
 * the site. Answer heads take another path: find where the head ends, read its status, see whether
 * another head follows, and drop lines bearing the guard's mark. Nothing is kept between calls,
 * and most helpers work on views into the caller's bytes, which must outlive them.
 */
#include "browserhost/guard_head.hpp"

#include "net/site_rules.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace vorn {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and bytes above 0x7F
// pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Only `text` is lowered, so a prefix containing a capital letter would never match.
bool starts_with_lower(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i)
    if (lower(text[i]) != lower_prefix[i]) return false;
  return true;
}

// True for empty text as well, so callers check the length themselves.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 1 to 10 decimal digits; larger values are capped at the 32-bit maximum.
std::optional<std::uint64_t> decimal_port(std::string_view text) {
  // The length limit comes first: ten digits give at most 9999999999, which cannot overflow the
  // 64-bit sum. Range limits are left to the callers, which treat large ports differently.
  if (text.empty() || text.size() > 10 || !all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

bool is_method(std::string_view method) {
  return !method.empty() && method.size() <= 32 && std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool bytes_within(std::string_view text, unsigned char low, unsigned char high) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    // A plain char may be signed; without the cast a byte such as 0xE9 would compare as a negative
    // number.
    auto byte = static_cast<unsigned char>(c);
    return byte >= low && byte <= high;
  });
}

// Calls `fn` with each header line after the request line, without its line end.
template <class Fn>
void each_header_line(std::string_view head, Fn fn) {
  // Starting at the first line feed skips the request line. The blank line and the empty rest
  // after the last line feed are passed on too, so `fn` must cope with empty lines.
  std::size_t end = head.find('\n');
  while (end != std::string_view::npos) {
    std::size_t start = end + 1;
    end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
  }
}

std::string_view trim_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Expects a line already known to begin with "host:", since it cuts off those five characters
// unchecked. "Host: [::1]:8080" gives host "::1" and port "8080". An opening bracket that is never
// closed leaves the whole value as the host.
bool host_line_matches(std::string_view line, const HttpAddress& address) {
  std::string value(trim_space(lowered(line.substr(5))));
  std::string_view host = value;
  std::optional<std::string_view> port;
  if (value.starts_with('[') && value.find(']') != std::string::npos) {
    std::size_t close = value.find(']');
    host = std::string_view(value).substr(1, close - 1);
    if (close + 1 < value.size() && value[close + 1] == ':') port = std::string_view(value).substr(close + 2);
  } else if (!value.starts_with('[')) {
    if (std::size_t colon = value.rfind(':'); colon != std::string::npos) {
      host = std::string_view(value).substr(0, colon);
      port = std::string_view(value).substr(colon + 1);
    }
  }
  // Both names go through the same normalization, so that different spellings of one host are not
  // taken for two sites.
  if (normalize_host(host) != normalize_host(address.host)) return false;
  if (!port) return true;
  // A colon with no digits after it, or with anything but digits, gives no number and counts as a
  // mismatch.
  std::optional<std::uint64_t> number = decimal_port(*port);
  return number && *number == address.port;
}

}  // namespace

bool is_websocket_upgrade(std::string_view head) {
  bool upgrade = false;
  each_header_line(head, [&](std::string_view line) {
    if (starts_with_lower(line, "upgrade:") && lowered(line.substr(8)).find("websocket") != std::string::npos)
      upgrade = true;
  });
  return upgrade;
}

std::optional<std::size_t> answer_head_end(std::string_view bytes) {
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    // Both tests look only at bytes that have arrived, so a head cut off inside its blank line
    // gives none and can be tried again with more bytes. In "a\r\n\r\nb" the first line feed is at
    // 2 and the result is 5, the position of "b".
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return std::nullopt;
}

std::optional<int> answer_status(std::string_view head) {
  // "HTTP/1.1 204": the code follows the first space of the status line.
  std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view code = trim_space(line.substr(space + 1)).substr(0, 3);
  // The length test also rejects a code cut short, such as "HTTP/1.1 20", before its digits are
  // indexed.
  if (code.size() != 3 || !all_digits(code)) return std::nullopt;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

bool interim_answer(std::string_view head, bool websocket) {
  const std::optional<int> status = answer_status(head);
  // 103 / 100 is 1, so 103 is interim, while 204 is not. A head without a readable status counts
  // as final.
  if (!status || *status / 100 != 1) return false;
  return !(websocket && *status == 101);
}

std::string without_guard_mark(std::string_view head) {
  const std::string mark = lowered(answer_mark_header);
  const auto names_mark = [&](std::string_view line) {
    // Looks at each piece between carriage returns, so "A: 1\rB: 2" is tested for both names. One
    // match condemns the whole line up to its line feed.
    for (std::size_t start = 0; start <= line.size();) {
      std::size_t end = std::min(line.find('\r', start), line.size());
      std::string_view piece = trim_space(line.substr(start, end - start));
      std::size_t colon = piece.find(':');
      if (colon != std::string_view::npos && lowered(trim_space(piece.substr(0, colon))) == mark) return true;
      start = end + 1;
    }
    return false;
  };
  std::string out;
  out.reserve(head.size());
  bool dropping = false;
  for (std::size_t start = 0; start < head.size();) {
    std::size_t end = head.find('\n', start);
    end = end == std::string_view::npos ? head.size() : end + 1;
    std::string_view line = head.substr(start, end - start);
    const bool continues = !line.empty() && (line.front() == ' ' || line.front() == '\t');
    // A continuation line falls only with the line it continues; the next line that starts without
    // a space or tab ends the dropping. The blank line is therefore kept and the head still ends
    // properly.
    dropping = names_mark(line) || (dropping && continues);
    if (!dropping) out.append(line);
    start = end;
  }
  return out;
}

std::expected<HttpAddress, HttpAddressProblem> parse_http_address(std::string_view target) {
  if (!starts_with_lower(target, "http://")) return std::unexpected(HttpAddressProblem::not_http);
  std::string_view rest = target.substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view after = rest.substr(authority.size());
  // The last "@" ends the user part, so "a@b@c" names host "c".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(HttpAddressProblem::malformed);
    host = authority.substr(1, close - 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::unexpected(HttpAddressProblem::malformed);
      port_text = tail.substr(1);
    }
  } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }

  HttpAddress address;
  if (port_text && !port_text->empty()) {
    std::optional<std::uint64_t> port = decimal_port(*port_text);
    if (!port || *port >= 65536) return std::unexpected(HttpAddressProblem::malformed);
    address.port = *port == 0 ? 80 : static_cast<std::uint32_t>(*port);
  }
  address.host = lowered(host);

  std::string_view path = after.substr(0, after.find('#'));
  std::size_t question = path.find('?');
  std::string_view query = question == std::string_view::npos ? std::string_view() : path.substr(question + 1);
  path = path.substr(0, question);
  address.path = path.empty() ? "/" : std::string(path);
  if (!query.empty()) address.path.append("?").append(query);
  return address;
}

ProxyRequest parse_proxy_head(std::string_view head) {
  std::size_t line_end = head.find("\r\n");
  if (line_end == std::string_view::npos || line_end == 0) return ProxyMalformed{};
  std::string_view line = head.substr(0, line_end);
  std::size_t first_space = line.find(' ');
  if (first_space == std::string_view::npos) return ProxyMalformed{};
  std::size_t second_space = line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return ProxyMalformed{};
  std::string_view method = line.substr(0, first_space);
  std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  std::string_view version = line.substr(second_space + 1);
  // These ranges keep line feeds out of all three parts, so the first line feed in the head is the
  // one ending the request line, where `each_header_line` starts.
  if (!is_method(method) || target.empty() || !bytes_within(target, 0x21, 0x7E) || !bytes_within(version, 0x20, 0x7E))
    return ProxyMalformed{};

  if (lowered(method) == "connect") {
    // The last colon splits host from port, so "[::1]:443" keeps its bracketed address whole.
    std::size_t colon = target.rfind(':');
    if (colon == std::string_view::npos) return ProxyMalformed{};
    std::string_view port_text = target.substr(colon + 1);
    std::uint64_t port = 443;
    if (!port_text.empty()) {
      std::optional<std::uint64_t> number = decimal_port(port_text);
      if (!number) return ProxyMalformed{};
      // Capped before the narrowing below; otherwise 4294967739 would wrap round to 443.
      port = std::min<std::uint64_t>(*number, std::numeric_limits<std::uint32_t>::max());
    }
    return ProxyTunnel{std::string(target.substr(0, colon)), static_cast<std::uint32_t>(port)};
  }

  auto address = parse_http_address(target);
  if (!address) {
    if (address.error() == HttpAddressProblem::not_http) return ProxyNotHttp{std::string(target)};
    return ProxyMalformed{};
  }

  std::string out;
  out.reserve(head.size() + 32);
  out.append(method).append(" ").append(address->path).append(" ").append(version).append("\r\n");
  bool other_site = false;
  each_header_line(head, [&](std::string_view header) {
    if (header.empty()) return;
    // The browser's own connection headers are left out because the head ends with a single
    // "Connection: close" instead.
    if (starts_with_lower(header, "proxy-connection:") || starts_with_lower(header, "connection:")) return;
    if (starts_with_lower(header, "host:") && !host_line_matches(header, *address)) other_site = true;
    // Each kept line gets a fresh "\r\n", even if it arrived ending in "\n" alone.
    out.append(header).append("\r\n");
  });
  if (other_site) return ProxyOtherSite{address->host + ":" + std::to_string(address->port)};
  out.append("Connection: close\r\n\r\n");
  return ProxyForward{std::move(address->host), address->port, std::move(out), is_websocket_upgrade(head)};
}

}  // namespace vorn
