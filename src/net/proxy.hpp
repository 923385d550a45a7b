#pragma once
// Proxies taken from the usual environment variables.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct ProxySettings {
  std::string http;   // proxy address for http targets; empty for none
  std::string https;  // for https targets
  std::vector<std::string> no_proxy;  // hosts and domains reached directly; "*" for all
};

// https_proxy/HTTPS_PROXY, http_proxy/HTTP_PROXY, all_proxy/ALL_PROXY as the fallback of both,
// no_proxy/NO_PROXY (lower-case names win).
ProxySettings proxy_from_environment();

// The proxy address to use for a target, if any. A no_proxy entry matches the host itself and,
// for names, every name below it (a leading "." is optional).
std::optional<std::string> proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host);

}  // namespace vorn
