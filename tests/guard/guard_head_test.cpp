#include "browserhost/guard_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

struct HeadCase {
  std::string head;
  ProxyRequest want;
};

void expect_parses(const std::vector<HeadCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(parse_proxy_head(c.head), c.want) << c.head;
}

TEST(GuardHead, ConnectTargets) {
  expect_parses({
      {"CONNECT shop.example:443 HTTP/1.1\r\nHost: whatever\r\n\r\n", ProxyTunnel{"shop.example", 443}},
      {"connect Shop.Example: HTTP/1.1\r\n\r\n", ProxyTunnel{"Shop.Example", 443}},
      {"CONNECT [::1]:443 HTTP/1.1\r\n\r\n", ProxyTunnel{"[::1]", 443}},
      {"CONNECT host:8443 HTTP/1.1\r\n\r\n", ProxyTunnel{"host", 8443}},
      {"CONNECT host:9999999999 HTTP/1.1\r\n\r\n", ProxyTunnel{"host", 4294967295u}},
      {"CONNECT :443 HTTP/1.1\r\n\r\n", ProxyTunnel{"", 443}},
      {"CONNECT host HTTP/1.1\r\n\r\n", ProxyMalformed{}},
      {"CONNECT host:12345678901 HTTP/1.1\r\n\r\n", ProxyMalformed{}},
      {"CONNECT host:44x HTTP/1.1\r\n\r\n", ProxyMalformed{}},
  });
}

TEST(GuardHead, RequestLineRules) {
  std::string long_method(33, 'G');
  expect_parses({
      {"\r\n\r\n", ProxyMalformed{}},
      {"GET\r\n\r\n", ProxyMalformed{}},
      {"GET http://h/\r\n\r\n", ProxyMalformed{}},
      {"GET  HTTP/1.1\r\n\r\n", ProxyMalformed{}},
      {long_method + " http://h/ HTTP/1.1\r\n\r\n", ProxyMalformed{}},
      {"GE.T http://h/ HTTP/1.1\r\n\r\n", ProxyMalformed{}},
      {"GET http://h/\x7f HTTP/1.1\r\n\r\n", ProxyMalformed{}},
      {"GET http://h/ HTTP/1.1\x01\r\n\r\n", ProxyMalformed{}},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", ProxyNotHttp{"/"}},
      {"GET https://h/ HTTP/1.1\r\n\r\n", ProxyNotHttp{"https://h/"}},
      {"GET ftp://h/f HTTP/1.1\r\n\r\n", ProxyNotHttp{"ftp://h/f"}},
      {"get http://h/ HTTP/1.1\r\n\r\n", ProxyForward{"h", 80, "get / HTTP/1.1\r\nConnection: close\r\n\r\n", false}},
  });
}

TEST(GuardHead, AbsoluteAddresses) {
  struct Case {
    std::string target;
    std::expected<HttpAddress, HttpAddressProblem> want;
  };
  auto bad = std::unexpected(HttpAddressProblem::malformed);
  std::vector<Case> cases = {
      {"http://name:secret@Host.Example/x?y#z", HttpAddress{"host.example", 80, "/x?y"}},
      {"HTTP://host", HttpAddress{"host", 80, "/"}},
      {"http://host/p?", HttpAddress{"host", 80, "/p"}},
      {"http://host?q=1", HttpAddress{"host", 80, "/?q=1"}},
      {"http://host#frag?x", HttpAddress{"host", 80, "/"}},
      {"http://host:0/", HttpAddress{"host", 80, "/"}},
      {"http://host:/", HttpAddress{"host", 80, "/"}},
      {"http://host:8080/", HttpAddress{"host", 8080, "/"}},
      {"http://[::1]:8080/", HttpAddress{"::1", 8080, "/"}},
      {"http://[::1]/", HttpAddress{"::1", 80, "/"}},
      {"http:///x", HttpAddress{"", 80, "/x"}},
      {"http://host:65536/", bad},
      {"http://host:8080x/", bad},
      {"http://[::1/", bad},
      {"http://[::1]x/", bad},
      {"https://host/", std::unexpected(HttpAddressProblem::not_http)},
      {"/", std::unexpected(HttpAddressProblem::not_http)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_address(c.target), c.want) << c.target;
}

TEST(GuardHead, RewritesTheForwardedHead) {
  std::string head =
      "POST http://user:pw@site.host:8080/form?a=1#top HTTP/1.1\r\n"
      "Host: site.host:8080\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "CONNECTION: Upgrade\r\n"
      "Keep-Alive: 300\n"
      "Proxy-Authorization: Basic x\r\n"
      "X-Case: KeEp\r\n\r\n";
  EXPECT_EQ(parse_proxy_head(head), (ProxyRequest{ProxyForward{"site.host", 8080,
                                                               "POST /form?a=1 HTTP/1.1\r\n"
                                                               "Host: site.host:8080\r\n"
                                                               "Keep-Alive: 300\r\n"
                                                               "Proxy-Authorization: Basic x\r\n"
                                                               "X-Case: KeEp\r\n"
                                                               "Connection: close\r\n\r\n",
                                                               false}}));
}

TEST(GuardHead, ChecksTheHostHeaderAgainstTheAddress) {
  auto get = [](const std::string& address, const std::string& host_line) {
    return parse_proxy_head("GET " + address + " HTTP/1.1\r\n" + host_line + "\r\n\r\n");
  };
  struct Case {
    std::string address, host_line;
    bool passes;
    std::string other_target;
  };
  std::vector<Case> cases = {
      {"http://site.host/", "Host: Site.HOST.", true, ""},
      {"http://site.host/", "host:   site.host:80  ", true, ""},
      {"http://site.host/", "Host: site.host:0000000080", true, ""},
      {"http://site.host/", "Host: site.host:81", false, "site.host:80"},
      {"http://site.host/", "Host: site.host:", false, "site.host:80"},
      {"http://site.host/", "Host: other.host", false, "site.host:80"},
      {"http://[::1]:8080/", "Host: [::1]:8080", true, ""},
      {"http://[::1]:8080/", "Host: [::1]", true, ""},
      {"http://[::1]:8080/", "Host: [::1]:80", false, "::1:8080"},
      {"http://[::1]/", "Host: [::1", true, ""},
  };
  for (const auto& c : cases) {
    ProxyRequest got = get(c.address, c.host_line);
    if (c.passes)
      EXPECT_TRUE(std::holds_alternative<ProxyForward>(got)) << c.address << " / " << c.host_line;
    else
      EXPECT_EQ(got, ProxyRequest{ProxyOtherSite{c.other_target}}) << c.address << " / " << c.host_line;
  }
}

TEST(GuardHead, WebSocketUpgrades) {
  struct Case {
    std::string head;
    bool want;
  };
  std::vector<Case> cases = {
      {"GET http://h/ HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\n\r\n", true},
      {"GET http://h/ HTTP/1.1\r\nUPGRADE:websocket\r\n\r\n", true},
      {"GET http://h/ HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", false},
      {"GET http://h/websocket HTTP/1.1\r\nX-Upgrade: websocket\r\n\r\n", false},
      {"GET /chat HTTP/1.1\nupgrade: websocket", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_websocket_upgrade(c.head), c.want) << c.head;
  auto forward = std::get<ProxyForward>(parse_proxy_head(cases[0].head));
  EXPECT_TRUE(forward.websocket);
}

// A site's answer head reaches the browser without the guard's mark, however the site spells it,
// and with everything else as sent.
TEST(GuardHead, AnswerHeadsLoseTheGuardsMark) {
  struct Case {
    std::string head;
    std::string want;
  };
  const std::string kept = "Content-Type: text/html\r\nX-Note: Vorn-Guard: no\r\n";
  std::vector<Case> cases = {
      {"HTTP/1.1 403 Forbidden\r\nVorn-Guard: 5e55104d0000000000000000000000aa couldn't connect\r\n" + kept + "\r\n",
       "HTTP/1.1 403 Forbidden\r\n" + kept + "\r\n"},
      {"HTTP/1.1 200 OK\r\n" + kept + "vorn-guard : forged\r\n  continued\r\n\tand again\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + kept + "\r\n"},
      {"HTTP/1.1 200 OK\nVORN-GUARD:x\nX-A: 1\n\n", "HTTP/1.1 200 OK\nX-A: 1\n\n"},
      // A lone carriage return the browser may read as a line end.
      {"HTTP/1.1 200 OK\r\nX-A: 1\rVorn-Guard: x\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nVorn-Guardian: x\r\n\r\n", "HTTP/1.1 200 OK\r\nVorn-Guardian: x\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_guard_mark(c.head), c.want) << c.head;

  EXPECT_EQ(answer_head_end("HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody\r\n\r\n"), 25u);
  EXPECT_EQ(answer_head_end("HTTP/1.1 200 OK\nA: 1\n\nbody"), 22u);
  EXPECT_EQ(answer_head_end("HTTP/1.1 200 OK\r\nA: 1\r\n"), std::nullopt);
  EXPECT_TRUE(interim_answer("HTTP/1.1 100 Continue\r\n\r\n", false));
  EXPECT_TRUE(interim_answer("HTTP/1.1 101 Switching Protocols\r\n\r\n", false));
  EXPECT_FALSE(interim_answer("HTTP/1.1 101 Switching Protocols\r\n\r\n", true));
  EXPECT_FALSE(interim_answer("HTTP/1.1 200 OK\r\n\r\n", false));
  EXPECT_FALSE(interim_answer("HTTP/1.1 1\r\n\r\n", false));
}

}  // namespace
}  // namespace vorn
