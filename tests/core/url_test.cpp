#include "core/url.hpp"

#include "support/chromium.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <random>

namespace {

using vorn::testing::fixture;

// Node's URL is the browsers' reading of an address; ours must match it field for field.
nlohmann::json node_answers() {
  auto command = "node " + fixture("url/node_url.js").string() + " " + fixture("url/addresses.json").string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return nullptr;
  std::string output;
  char buffer[4096];
  while (auto n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  return nlohmann::json::parse(output, nullptr, false);
}

nlohmann::json our_answer(const std::string& address) {
  auto url = vorn::parse_url(address);
  if (!url) return nullptr;
  auto prefixed = [](char mark, const std::optional<std::string>& part) {
    return part && !part->empty() ? mark + *part : std::string();
  };
  return {{"href", url->href()},
          {"protocol", url->scheme + ":"},
          {"username", url->username},
          {"password", url->password},
          {"host", url->host_and_port()},
          {"hostname", url->host.value_or("")},
          {"port", url->port ? std::to_string(*url->port) : ""},
          {"pathname", url->path},
          {"search", prefixed('?', url->query)},
          {"hash", prefixed('#', url->fragment)},
          {"origin", url->origin()}};
}

TEST(Url, AgreesWithNodeOnEveryAddressOfTheTable) {
  auto addresses = nlohmann::json::parse(vorn::testing::read_file(fixture("url/addresses.json")));
  auto expected = node_answers();
  ASSERT_TRUE(expected.is_array()) << "node did not answer";
  ASSERT_EQ(expected.size(), addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    auto address = addresses[i].get<std::string>();
    auto ours = our_answer(address);
    if (expected[i].is_null() || ours.is_null()) {
      EXPECT_EQ(ours.is_null(), expected[i].is_null()) << address << " ours: " << ours.dump();
      continue;
    }
    for (auto& [field, value] : expected[i].items())
      EXPECT_EQ(ours[field], value) << address << " field " << field;
  }
}

// Node's resolution of each (base, reference) pair: the href, or null where it fails.
nlohmann::json node_resolutions(const nlohmann::json& pairs) {
  vorn::testing::TempDir scratch;
  vorn::testing::write_file(scratch.path() / "pairs.json", pairs.dump());
  auto command = "node " + fixture("url/node_resolve.js").string() + " " + (scratch.path() / "pairs.json").string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return nullptr;
  std::string output;
  char buffer[4096];
  while (auto n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  return nlohmann::json::parse(output, nullptr, false);
}

nlohmann::json our_resolution(const std::string& base, const std::string& reference) {
  auto base_url = vorn::parse_url(base);
  auto resolved = base_url ? vorn::resolve_url(*base_url, reference) : std::nullopt;
  return resolved ? nlohmann::json(resolved->href()) : nlohmann::json(nullptr);
}

// Every pair resolves as Node resolves it: the same href, or a failure for both.
void expect_node_agrees(const nlohmann::json& pairs) {
  auto expected = node_resolutions(pairs);
  ASSERT_TRUE(expected.is_array()) << "node did not answer";
  ASSERT_EQ(expected.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string base = pairs[i][0], reference = pairs[i][1];
    EXPECT_EQ(our_resolution(base, reference), expected[i]) << "base " << base << ", reference " << pairs[i][1].dump();
  }
}

// The shapes open redirects use, where reading a reference as RFC 3986 does names another address
// than the browser goes to, and the ordinary ones.
TEST(ResolveUrl, ReadsReferencesAsTheStandardDoes) {
  using namespace std::string_literals;
  const std::string shop = "http://shop.example/a/b?x=1";
  struct Case {
    std::string base;
    std::string reference;
    std::optional<std::string> href;  // none: not a URL
  } cases[] = {
      {shop, "/\\evil.example/", "http://evil.example/"},
      {shop, "\\\\evil.example/", "http://evil.example/"},
      {shop, "\\/evil.example/", "http://evil.example/"},
      {shop, "/\t/evil.example/", "http://evil.example/"},
      {shop, "/\n/evil.example/", "http://evil.example/"},
      {shop, "//evil.exa\r\nmple/", "http://evil.example/"},
      {shop, " //evil.example/", "http://evil.example/"},
      {shop, "\0//evil.example/"s, "http://evil.example/"},
      {shop, "\x1f//evil.example/ \x01", "http://evil.example/"},
      {shop, "http://shop.example%40evil.example/", std::nullopt},
      {shop, "http://[::1", std::nullopt},
      {shop, "http:evil.example/", "http://shop.example/a/evil.example/"},
      {shop, "http:/thanks", "http://shop.example/thanks"},
      {shop, "HTTP:\\\\evil.example/", "http://evil.example/"},
      {shop, "http:", shop},
      {shop, "https:evil.example/", "https://evil.example/"},
      {shop, "javascript:alert(1)", "javascript:alert(1)"},
      {shop, "next", "http://shop.example/a/next"},
      {shop, "../x", "http://shop.example/x"},
      {shop, "?q", "http://shop.example/a/b?q"},
      {shop, "#f", "http://shop.example/a/b?x=1#f"},
      {shop, "//h/p", "http://h/p"},
      {shop, "", shop},
      {shop, "a\\b", "http://shop.example/a/a/b"},
      {"http://u:p@shop.example:8080/a/b#top", "c", "http://u:p@shop.example:8080/a/c"},
      {"http://u:p@shop.example:8080/a/b#top", "", "http://u:p@shop.example:8080/a/b"},
      // Backslashes are slashes only for the special schemes.
      {"foo://h/a/b", "\\\\x", "foo://h/a/\\\\x"},
      {"foo://h/a/b", "//x/y", "foo://x/y"},
      {"foo://h/a/b", "foo:z", "foo:z"},
  };
  nlohmann::json pairs = nlohmann::json::array();
  for (const auto& c : cases) {
    auto expected = c.href ? nlohmann::json(*c.href) : nlohmann::json(nullptr);
    EXPECT_EQ(our_resolution(c.base, c.reference), expected) << c.base << " " << nlohmann::json(c.reference).dump();
    pairs.push_back({c.base, c.reference});
  }
  expect_node_agrees(pairs);
}

// References made of the pieces that matter to a URL parser, in random orders, against bases of
// the special schemes, whose references the engine judges: the same href as Node's, or the same
// failure. The pieces leave out what only absolute addresses of other kinds meet: "xn--" labels
// (hosts are read as Chromium reads them, which takes one as it is where Node refuses a bad one),
// file addresses, and other schemes, whose path "/.." Node's own parser ends without its slash.
TEST(ResolveUrl, AgreesWithNodeOnGeneratedReferences) {
  using namespace std::string_literals;
  const std::vector<std::string> bases = {"http://shop.example/a/b?x=1", "https://u:p@shop.example:8443/a/b/",
                                          "http://1.2.3.4/", "ws://h/x#y", "http://[::1]:8080/p",
                                          "ftp://f.example/d/"};
  const std::vector<std::string> pieces = {
      "/", "/", "/", "\\", "\\", "//", "\\\\", "\t", "\n", "\r", " ", "\0"s, "\x01", "\x1f", "\x7f", "%40", "%2e",
      "%2E", "%", "%zz", ".", ".", "..", "@", ":", ":", "?", "#", "=", "&", "|", "^", "`", "{", "<", "'", "\"",
      "a", "b", "evil.example", "shop.example", "localhost", "http:", "https:", "HTTP:", "ws:", "ftp:", "[::1]",
      "[", "]", "1.2.3.4", "0x7f.1", "8080", "user:pw@", "\xC3\xA9", "-",
  };
  std::mt19937 random(20261217);
  nlohmann::json pairs = nlohmann::json::array();
  for (int i = 0; i < 20000; ++i) {
    std::string reference;
    const int length = std::uniform_int_distribution(1, 8)(random);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    for (int p = 0; p < length; ++p) reference += pieces[piece(random)];
    pairs.push_back({bases[std::uniform_int_distribution<std::size_t>(0, bases.size() - 1)(random)], reference});
  }
  expect_node_agrees(pairs);
}

TEST(Url, KeepsOpaquePathsAndTheLetterCaseOfOtherSchemesHosts) {
  auto settings = vorn::parse_url("vorn:settings");
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->host);
  EXPECT_TRUE(settings->has_opaque_path());
  EXPECT_EQ(settings->path, "settings");

  auto page = vorn::parse_url("VORN://Settings/x");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->scheme, "vorn");
  EXPECT_EQ(page->host, "Settings");
  EXPECT_FALSE(page->has_opaque_path());
}

// Chromium's reading of each host of the table, by its own URL parser in a headless page: null
// where it refuses the host.
nlohmann::json chromium_hostnames(const nlohmann::json& hosts) {
  vorn::testing::TempDir scratch;
  std::string listed = hosts.dump();
  for (std::size_t at = 0; (at = listed.find("</", at)) != std::string::npos;) listed.replace(at, 2, "<\\/");
  // Written out in ASCII without markup characters, so the page's text comes back as it was.
  vorn::testing::write_file(scratch.path() / "hosts.html",
                            "<!doctype html><meta charset=\"utf-8\"><body><script>const hosts = " + listed +
                                ";\nconst names = hosts.map((h) => { try { return new URL('http://' + h + '/').hostname; }"
                                " catch { return null; } });\n"
                                "document.body.textContent = '[[' + JSON.stringify(names).replace(/[^\\x20-\\x7e]|[<>&]/g,"
                                " (c) => '\\\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')) + ']]';</script>");
  const std::string command = "timeout -s KILL 120 " + vorn::testing::chromium_executable.string() +
                              " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
                              (scratch.path() / "profile").string() + " --dump-dom file://" +
                              (scratch.path() / "hosts.html").string() + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return nullptr;
  std::string output;
  char buffer[4096];
  while (auto n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  const auto begin = output.find("[[");
  const auto end = output.rfind("]]");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return nullptr;
  return nlohmann::json::parse(output.substr(begin + 2, end - begin - 2), nullptr, false);
}

// The browser the assistant drives reads hosts by UTS 46 without IDNA2008's stricter rules
// (symbols are names), checks joiners and right-to-left labels, and takes plain ASCII as it is:
// an address it opens is one ours reads, to the same host.
TEST(Url, ReadsInternationalHostsAsChromiumDoes) {
  auto hosts = nlohmann::json::parse(vorn::testing::read_file(fixture("url/chromium_hosts.json")));
  auto expected = chromium_hostnames(hosts);
  ASSERT_TRUE(expected.is_array()) << "chromium did not answer";
  ASSERT_EQ(expected.size(), hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string address = "http://" + hosts[i].get<std::string>() + "/";
    auto ours = vorn::parse_url(address);
    if (expected[i].is_null()) {
      EXPECT_FALSE(ours) << address << " ours: " << ours->href();
      continue;
    }
    ASSERT_TRUE(ours) << address << " is " << expected[i] << " to Chromium";
    EXPECT_EQ(ours->host, expected[i].get<std::string>()) << address;
  }
}

TEST(QueryPairs, ReadsFormEncodingAsBrowsersDo) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string query;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"flag", {{"flag", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=v", {{"", "v"}}},
      {"q=a+b%2Bc", {{"q", "a b+c"}}},
      {"e=%C3%A9", {{"e", "\xC3\xA9"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"x=%FF%C3", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"x=%E2%82", {{"x", "\xEF\xBF\xBD"}}},
      {"x=%ED%A0%80", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"state=1&state=2", {{"state", "1"}, {"state", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn::parse_query_pairs(c.query), c.pairs) << c.query;
}

}  // namespace
