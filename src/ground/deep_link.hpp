#pragma once
// Reading the links of the scheme "vorn" that the system hands us: a page of the interface
// (the host names the page, the path an optional item) and the query of a sign-in return.
#include "core/url.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The pages a link may name, in the order they are compared.
inline constexpr std::array<std::string_view, 39> deep_link_pages{
    "today",     "chat",        "work",     "library",    "assistant", "settings",  "browser",  "commitments",
    "running",   "scheduled",   "goals",    "projects",   "documents", "dashboards", "files",   "apps",
    "code",      "knows",       "connections", "businesses", "routines", "help",     "home",    "needs-you",
    "approvals", "todos",       "briefs",   "brief",      "reminders", "docs",      "pages",    "accounts",
    "phone",     "memory",      "skills",   "reference",  "setup",     "tutorials", "organisation"};

struct DeepLinkPage {
  std::string section;
  std::optional<std::string> id;  // absent when the link names no item or an unsafe one
  bool operator==(const DeepLinkPage&) const = default;
};

// A page link, or nothing when the text is not one.
std::optional<DeepLinkPage> parse_deep_link(std::string_view text);

// The link's query as a map; of a repeated name the last value wins.
std::map<std::string, std::string> deep_link_query(const Url& url);

}  // namespace vorn
