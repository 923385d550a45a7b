#pragma once
// What one proxy request head from the dedicated browser asks for. Pure functions over bytes, so
// that they can be fed anything.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorn {

// CONNECT host:port; the host exactly as written (an IPv6 literal keeps its brackets).
struct ProxyTunnel {
  std::string host;
  std::uint32_t port = 0;
  bool operator==(const ProxyTunnel&) const = default;
};
// An absolute-form http request, with the head to send to the site.
struct ProxyForward {
  std::string host;  // lower case
  std::uint32_t port = 0;
  std::string head;  // origin-form request line, the received headers minus connection management, "Connection: close"
  bool websocket = false;
  bool operator==(const ProxyForward&) const = default;
};
// A target that is not an http address (https without CONNECT, ftp, an origin-form path).
struct ProxyNotHttp {
  std::string target;  // as written
  bool operator==(const ProxyNotHttp&) const = default;
};
// The Host header names another host or port than the address.
struct ProxyOtherSite {
  std::string target;  // the address's host:port
  bool operator==(const ProxyOtherSite&) const = default;
};
struct ProxyMalformed {
  bool operator==(const ProxyMalformed&) const = default;
};
using ProxyRequest = std::variant<ProxyTunnel, ProxyForward, ProxyNotHttp, ProxyOtherSite, ProxyMalformed>;

// `head` runs from the first byte up to and including the first "\r\n\r\n".
ProxyRequest parse_proxy_head(std::string_view head);

// Some line after the request line asks for "Upgrade: websocket" (any letter case).
bool is_websocket_upgrade(std::string_view head);

// Where a site's answer head ends, just past its blank line, as the browser finds it (a line may
// end in "\n" alone); none while the blank line has not come.
std::optional<std::size_t> answer_head_end(std::string_view bytes);
// The status code of an answer head ("HTTP/1.1 204 No Content" gives 204); none without one.
std::optional<int> answer_status(std::string_view head);
// An interim answer (1xx), after which the browser reads the next head; but a WebSocket's 101 is
// the last head of its connection.
bool interim_answer(std::string_view head, bool websocket);
// The head without the guard's mark (`answer_mark_header`): every line that names it, whatever its
// spacing and letter case, and the lines that continue it. A line end the browser may take for one
// (a lone "\r") ends a line here too, so no line the browser reads as the mark is kept.
std::string without_guard_mark(std::string_view head);

struct HttpAddress {
  std::string host;  // lower case, without brackets; may be empty
  std::uint32_t port = 80;
  std::string path;  // origin form: "/" at least, the query kept, no fragment
  bool operator==(const HttpAddress&) const = default;
};
enum class HttpAddressProblem { not_http, malformed };
std::expected<HttpAddress, HttpAddressProblem> parse_http_address(std::string_view target);

}  // namespace vorn
