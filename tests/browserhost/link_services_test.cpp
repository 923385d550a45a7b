// The link host's token source against the service stand-in.
#include "account/access.hpp"
#include "account/account_fixture.hpp"
#include "link/link_services.hpp"

namespace vorn {
namespace {

// Registers the person before each test, so that service.issue() can hand out tokens for a known
// account.
struct LinkTokenSourceTest : testing::AccountFixture {
  const std::string email = "ada@example.com";
  LinkTokenSourceTest() { service.add_person(email, {"pw"}); }
};

TEST_F(LinkTokenSourceTest, CurrentThenRefreshAfterARefusal) {
  auto source = link_token_source(client, store, server.url());
  // A successful result holding no token: being signed out is not an error.
  EXPECT_EQ(run(source.current()), TokenResult(std::nullopt));  // signed out

  auto pair = service.issue(email);
  // The expiry lies an hour ahead, so current() returns the stored token as it is.
  ASSERT_TRUE(store->save(server.url(), {pair.access_token, pair.refresh_token, "dev", unix_now() + 3600}));
  EXPECT_EQ(run(source.current()), TokenResult(pair.access_token));

  auto refreshed = run(source.refresh(pair.access_token));
  ASSERT_TRUE(refreshed && *refreshed);
  EXPECT_NE(**refreshed, pair.access_token);
  EXPECT_EQ(session()->access_token, **refreshed);
  // Exactly one request shows that neither current() call refreshed.
  EXPECT_EQ(server.count("POST", "/api/portal/token/refresh"), 1u);
}

}  // namespace
}  // namespace vorn
