#include "account/portal_url.hpp"

#include <algorithm>

namespace vorn {

std::optional<Url> portal_url(std::string_view server, std::string_view path) {
  auto base = parse_url(server);
  if (!base) return std::nullopt;
  auto joined = parse_url(std::string(server) + std::string(portal_prefix) + std::string(path));
  if (!joined) return std::nullopt;
  auto origin = base->origin();
  if (origin == "null" || joined->origin() != origin) return std::nullopt;
  // Any change the parser made (dot segments, escapes added, a path in the server address) means
  // the request would not go where the caller asked.
  auto path_only = path.substr(0, path.find('?'));
  if (joined->path != std::string(portal_prefix) + std::string(path_only)) return std::nullopt;
  if (!joined->path.starts_with(std::string(portal_prefix) + "/") || joined->fragment) return std::nullopt;
  return joined;
}

bool is_browser_id(std::string_view text) {
  return text.size() == 16 && text.starts_with("brw_") &&
         std::ranges::all_of(text.substr(4), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace vorn
