#include "core/url.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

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

// libidn2 follows IDNA2008, which disallows symbols that browsers' UTS 46 processing lets through:
// such hosts are refused rather than turned into a different name.
TEST(Url, RefusesSymbolHostsThatIdna2008Disallows) {
  EXPECT_FALSE(vorn::parse_url("http://\xE2\x98\x83.net/"));
  EXPECT_FALSE(vorn::parse_url("https://\xF0\x9F\x92\xA9.example/"));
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
