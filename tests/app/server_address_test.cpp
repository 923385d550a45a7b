#include "app/server_address.hpp"

#include "ground/settings.hpp"

#include <gtest/gtest.h>

namespace {

const std::string enter = "Enter the address of your Vorn, like https://vorn.example.com";
const std::string just = "Enter just the address of your Vorn, like https://vorn.example.com";
const std::string secure = "Vorn needs a secure (https) address";

TEST(ServerAddress, NormalisesToSchemeHostAndPort) {
  struct Case {
    std::string typed;
    std::string stored;
  } cases[] = {
      {"https://Vorn.Example.COM/", "https://vorn.example.com"},
      {"  https://vorn.example.com//  ", "https://vorn.example.com"},
      {"\xC2\xA0vorn.example.com\xE2\x80\x83", "https://vorn.example.com"},
      {"vorn.example.com", "https://vorn.example.com"},
      {"HTTPS://vorn.example.com:443", "https://vorn.example.com"},
      {"https://vorn.example.com:8443/", "https://vorn.example.com:8443"},
      {"http://LOCALHOST:3000", "http://localhost:3000"},
      {"localhost:3000", "https://localhost:3000"},
      {"http://box.LOCAL", "http://box.local"},
      {"http://api.test:80/", "http://api.test"},
      {"http://dev.localhost:8080", "http://dev.localhost:8080"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://127.1:9000", "http://127.0.0.1:9000"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"https://10.0.0.5", "https://10.0.0.5"},
      {"https://münchen.example", "https://xn--mnchen-3ya.example"},
  };
  for (const auto& c : cases) {
    auto result = vorn::normalize_server_address(c.typed);
    ASSERT_TRUE(result) << c.typed << ": " << result.error();
    EXPECT_EQ(result->stored, c.stored) << c.typed;
    EXPECT_EQ(result->in_use, c.stored) << c.typed;
  }
}

TEST(ServerAddress, EmptyOrBuiltInAddressMeansTheBuiltInService) {
  auto built_in = vorn::built_in_server_url();
  for (std::string typed : {std::string(), std::string(" \t\n"), built_in, built_in + "/", built_in + ":443"}) {
    auto result = vorn::normalize_server_address(typed);
    ASSERT_TRUE(result) << typed;
    EXPECT_EQ(result->stored, std::nullopt) << typed;
    EXPECT_EQ(result->in_use, built_in) << typed;
  }
}

TEST(ServerAddress, RefusesWithTheSentenceThatSaysWhatToFix) {
  struct Case {
    std::string typed;
    std::string sentence;
  } cases[] = {
      {"/", enter},
      {"///", enter},
      {"https://vorn .example.com", enter},
      {"https://host:99999", enter},
      {"https://vorn.example.com/api", just},
      {"https://vorn.example.com/api/", just},
      {"https://vorn.example.com?x=1", just},
      {"https://vorn.example.com#top", just},
      {"https://me@vorn.example.com", just},
      {"https://me:secret@vorn.example.com", just},
      {"http://vorn.example.com", secure},
      {"http://10.0.0.5:8080", secure},
      {"http://localhost.example.com", secure},
      {"ftp://vorn.example.com", just},  // "https://" goes in front, so "//vorn..." is a path
  };
  for (const auto& c : cases) {
    auto result = vorn::normalize_server_address(c.typed);
    ASSERT_FALSE(result) << c.typed;
    EXPECT_EQ(result.error(), c.sentence) << c.typed;
  }
}

TEST(ServerAddress, LocalHostsAreTheLoopbackNamesAndReservedSuffixes) {
  for (auto host : {"localhost", "127.0.0.1", "[::1]", "a.localhost", "x.test", "box.local"})
    EXPECT_TRUE(vorn::is_local_host(host)) << host;
  for (auto host : {"127.0.0.2", "[::2]", "localhost.com", "test", "local", "example.com", "xlocal"})
    EXPECT_FALSE(vorn::is_local_host(host)) << host;
}

}  // namespace
