/*
 * Checks which proxy, if any, a scheme and host are given, and how the proxy settings are read
 * from the environment.
 */
#include "net/proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorn {
namespace {

TEST(Proxy, NoProxyEntriesMatchHostsAndTheNamesBelowThem) {
  ProxySettings settings{.http = "http://proxy:3128", .https = "http://proxy:3128", .no_proxy = {"internal.example", ".corp", "10.0.0.1"}};
  struct Case {
    const char* scheme;
    const char* host;
    std::optional<std::string> proxy;
  } cases[] = {
      {"https", "vorn.molvari.tech", "http://proxy:3128"},
      {"https", "internal.example", std::nullopt},
      {"https", "api.internal.example", std::nullopt},
      {"https", "notinternal.example", "http://proxy:3128"},
      {"http", "a.corp", std::nullopt},
      {"http", "corp", std::nullopt},
      {"http", "10.0.0.1", std::nullopt},
      {"http", "10.0.0.10", "http://proxy:3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_for(settings, c.scheme, c.host), c.proxy) << c.host;
  EXPECT_EQ(proxy_for({.https = "p", .no_proxy = {"*"}}, "https", "anything"), std::nullopt);
  // A proxy set for https alone is not used for http.
  EXPECT_EQ(proxy_for({.https = "p"}, "http", "anything"), std::nullopt);
}

TEST(Proxy, EnvironmentVariablesLowerCaseFirstWithAllProxyAsFallback) {
  // Whatever the machine has set would otherwise leak into the result.
  for (auto name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  setenv("HTTPS_PROXY", "http://upper:1", 1);
  setenv("https_proxy", "http://lower:2", 1);
  setenv("ALL_PROXY", "http://all:3", 1);
  // Spaces around an entry are trimmed and empty entries dropped, which leaves two.
  setenv("NO_PROXY", " localhost , .lan,,", 1);
  auto settings = proxy_from_environment();
  EXPECT_EQ(settings.https, "http://lower:2");
  // No http variable is set, so the general one applies.
  EXPECT_EQ(settings.http, "http://all:3");
  EXPECT_EQ(settings.no_proxy, (std::vector<std::string>{"localhost", ".lan"}));
  for (auto name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "NO_PROXY"}) unsetenv(name);
}

}  // namespace
}  // namespace vorn
