#pragma once
// The account fixture with the portal routes of the stand-in and a signed-in session.
#include "account/account_fixture.hpp"
#include "account/portal.hpp"
#include "standin/portal_service.hpp"

namespace vorn::testing {

struct PortalFixture : AccountFixture {
  standin::PortalService portal{server};
  static constexpr std::uint64_t far_future = 4'000'000'000;

  // A session the service knows; its access token stays fresh for the whole test.
  Tokens sign_in(const std::string& email = "ada@example.com") {
    service.add_person(email, {"pw"});
    auto pair = service.issue(email);
    Tokens tokens{pair.access_token, pair.refresh_token, "dev-standin", far_future};
    EXPECT_TRUE(store->save(server.url(), tokens));
    return tokens;
  }

  PortalResult send(std::string method, std::string path, PortalBody body = std::optional<Json>(),
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return run(portal_send(portal_request(*st, std::move(method), std::move(path), std::move(body), limit)));
  }
  PortalResult call(std::string method, std::string path) {
    return run(portal_call(portal_request(*st, std::move(method), std::move(path), std::optional<Json>(),
                                          std::chrono::seconds(30))));
  }
  std::size_t portal_requests() {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path.starts_with("/api/portal/") && !r.path.starts_with("/api/portal/token");
    return n;
  }
  std::vector<Json> auth_events() {
    std::lock_guard hold(lock);
    return events;
  }
};

// A command's outcome as one comparable value: the answer, or {"error": the record's JSON form}.
template <class T>
Json shown(const std::expected<T, ApiError>& outcome) {
  if (!outcome) return Json{{"error", write_api_error(outcome.error())}};
  return Json(*outcome);
}

}  // namespace vorn::testing
