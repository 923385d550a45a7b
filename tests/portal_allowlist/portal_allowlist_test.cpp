/*
 * Checks which portal paths the app may call, as tables of a path and the expected verdict that
 * expect_cases runs through portal_path_allowed. The tables cover fixed routes, the wider rules
 * behind proxy and calls, and the characters and length a path may have. No server or session is
 * involved. The last test pins the one refusal that the sender's tests also expect.
 */
#include "account/portal_allowlist.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

struct Case {
  std::string path;
  bool allowed;
};

void expect_cases(const std::vector<Case>& cases) {
  // A failed case doesn't stop the loop, and its path is printed, so one run shows every wrong
  // entry.
  for (const auto& c : cases) EXPECT_EQ(portal_path_allowed(c.path), c.allowed) << c.path;
}

TEST(PortalAllowlist, ListedPathsByNumberOfSegments) {
  // Matching is exact: a closing slash, a capital letter or an unlisted last word is enough for a
  // refusal. A browser id inside a path has to satisfy its own rule, so lower-case ab passes and
  // AB doesn't.
  expect_cases({
      {"/me", true}, {"/audit.csv", true}, {"/feedback", true}, {"/me/", false}, {"/", false}, {"/agents", false},
      {"/apps/app_1", true}, {"/devices/this", true}, {"/sso/providers", true}, {"/2fa/setup", true},
      {"/2fa/disable", true}, {"/2fa/enable", false}, {"/code-keys/ollama", true}, {"/code-keys/other", false},
      {"/apps/a1/links", true}, {"/apps/a1/other", false}, {"/organisation/saml/verify", true},
      {"/apps/a1/access/g1", true}, {"/code/cp_1/preview/access/g1", true}, {"/code/cp_1/preview/access", true},
      {"/agents/ag_demo/oauth/google/app-start", true}, {"/agents/ag_demo/oauth/app-finish", true},
      {"/agents/ag_demo/browser/brw_0123456789ab/ice", true}, {"/agents/ag_demo/browser/brw_0123456789AB/ice", false},
      {"/agents/ag_demo/mac-files", false}, {"/agents/ag_demo/mac-browser/on", false},
      {"/Me", false},
  });
}

TEST(PortalAllowlist, ProxyAndCalls) {
  // Behind proxy, messages is refused as the first name but allowed deeper down, as in
  // threads/t1/messages, and the check is case-sensitive. Under browser, handovers stands alone,
  // and live needs an id and a listed closing word.
  expect_cases({
      {"/agents/a/proxy", false}, {"/agents/a/proxy/status", true}, {"/agents/a/proxy/threads/t1/messages", true},
      {"/agents/a/proxy/messages", false}, {"/agents/a/proxy/messages/x", false}, {"/agents/a/proxy/Messages", true},
      {"/agents/a/proxy/browser", false}, {"/agents/a/proxy/browser/handovers", true},
      {"/agents/a/proxy/browser/handovers/x", false}, {"/agents/a/proxy/browser/x", false},
      {"/agents/a/proxy/browser/live/brw_0123456789ab", false},
      {"/agents/a/proxy/browser/live/brw_0123456789ab/rtc", true},
      {"/agents/a/proxy/browser/live/brw_0123456789ab/done", true},
      {"/agents/a/proxy/browser/live/brw_0123456789ab/input", true},
      {"/agents/a/proxy/browser/live/brw_0123456789ab/close", true},
      {"/agents/a/proxy/browser/live/brw_0123456789aB/close", false},
      {"/agents/a/proxy/x/./y", false}, {"/agents/a/proxy/docs/", false}, {"/agents/b:c/proxy/status", false},
      {"/agents/a/calls", true}, {"/agents/a/calls/b", true}, {"/agents/a/calls/b/c/d/e", true},
      {"/agents/a/calls/b:c", false}, {"/agents/a/calls/b/", false},
  });
}

TEST(PortalAllowlist, CharacterRules) {
  const std::string prefix = "/agents/a/proxy/";
  // Two dots are refused even inside a query value, and %41 passes in a query but not in the path.
  // The length limit covers the whole path: the prefix has 16 characters, so 1984 more make the
  // allowed 2000.
  expect_cases({
      {"/apps?limit=5", true}, {"/apps?q=%41", true}, {"/apps/%41", false},
      {"/agents/a/proxy/x/../y", false}, {"/agents/a/proxy/x//y", false}, {"/agents/a/proxy/x..y", false},
      {"/agents/a/proxy/docs?q=a..b", false}, {"/agents/a/proxy/x\\y", false}, {"/agents/a/proxy/x#y", false},
      {"/agents/a/proxy/a b", false}, {"/agents/a/proxy/a\tb", false}, {"/agents/a/proxy/a\x7f", false},
      {"/agents/a/proxy/a\xc2\x85", false},         // U+0085, a control character
      {"/agents/a/proxy/caf\xc3\xa9", true},        // letters beyond ASCII pass this check
      {"/agents/a/proxy/a\xc3", false},             // a broken UTF-8 sequence
      {"", false}, {"me", false},
      {prefix + std::string(2000 - prefix.size(), 'x'), true},
      {prefix + std::string(2001 - prefix.size(), 'x'), false},
  });
}

TEST(PortalAllowlist, RefusalIsTheOneSentence) {
  const auto refusal = portal_path_refusal();
  EXPECT_EQ(refusal.status, 403);
  EXPECT_EQ(refusal.detail, "not an address the app may call");
}

}  // namespace
}  // namespace vorn
