/*
 * Reads proxy settings from environment variables into a ProxySettings value, then answers per
 * target which proxy applies. proxy_for picks by scheme and gives none when the no_proxy list
 * matches the host. Entries stay as written in the settings and are lower-cased only for
 * comparing. Nothing is cached, so a changed environment counts only after proxy_from_environment
 * runs again.
 */
#include "net/proxy.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <cstdlib>

namespace vorn {

namespace {

std::string first_set(std::initializer_list<const char*> names) {
  // A variable set to an empty string counts as unset, so the next name is tried.
  for (const char* name : names)
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

std::string trimmed(std::string_view text) {
  auto start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

bool bypassed(const std::vector<std::string>& no_proxy, std::string_view host) {
  std::string name = lower_ascii(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  for (const auto& raw : no_proxy) {
    std::string entry = lower_ascii(raw);
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (name == entry) return true;
    // The dot before the suffix is required: "example.com" covers "a.example.com" but not
    // "myexample.com".
    if (name.size() > entry.size() && name.ends_with(entry) && name[name.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace

ProxySettings proxy_from_environment() {
  ProxySettings settings;
  std::string all = first_set({"all_proxy", "ALL_PROXY"});
  settings.http = first_set({"http_proxy", "HTTP_PROXY"});
  settings.https = first_set({"https_proxy", "HTTPS_PROXY"});
  if (settings.http.empty()) settings.http = all;
  if (settings.https.empty()) settings.https = all;
  std::string list = first_set({"no_proxy", "NO_PROXY"});
  for (std::size_t start = 0; start <= list.size();) {
    auto comma = list.find(',', start);
    // Without another comma the entry runs to the end, which puts start at size + 1 and ends the
    // loop.
    if (comma == std::string::npos) comma = list.size();
    if (auto entry = trimmed(std::string_view(list).substr(start, comma - start)); !entry.empty())
      settings.no_proxy.push_back(entry);
    start = comma + 1;
  }
  return settings;
}

std::optional<std::string> proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host) {
  const std::string& proxy = scheme == "https" ? settings.https : settings.http;
  if (proxy.empty() || bypassed(settings.no_proxy, host)) return std::nullopt;
  return proxy;
}

}  // namespace vorn
