/*
 * Turns a link into a lower-case page name from the fixed list plus an optional item id, and a
 * query into a map.
 */
#include "ground/deep_link.hpp"

#include "core/ids.hpp"

#include <algorithm>

namespace vorn {

std::optional<DeepLinkPage> parse_deep_link(std::string_view text) {
  auto url = parse_url(text);
  if (!url || url->scheme != "vorn" || !url->host) return std::nullopt;
  // The host of a non-web scheme keeps its letter case; page names are compared in lower case.
  std::string section = *url->host;
  for (char& c : section)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (std::ranges::find(deep_link_pages, section) == deep_link_pages.end()) return std::nullopt;

  // Slashes are cut at both ends only: "//a1/" gives "a1", while one in the middle stays for the
  // id check to judge. An id that fails the check still opens the page, just without an item.
  std::string_view id = url->path;
  while (id.starts_with('/')) id.remove_prefix(1);
  while (id.ends_with('/')) id.remove_suffix(1);
  DeepLinkPage page{section, std::nullopt};
  if (is_safe_id(id)) page.id = std::string(id);
  return page;
}

std::map<std::string, std::string> deep_link_query(const Url& url) {
  std::map<std::string, std::string> values;
  if (!url.query) return values;
  for (auto& [name, value] : parse_query_pairs(*url.query)) values[name] = std::move(value);
  return values;
}

}  // namespace vorn
