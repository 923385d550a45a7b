// Links handed over by the system: page links, and the returns of account connect and single
// sign-on against their pending hand-shakes.
#include "app/app_context.hpp"
#include "account/pending.hpp"
#include "app/assets.hpp"
#include "app/deep_link_handler.hpp"
#include "app/state_setup.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/runtime.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// What a finish hook was handed; `kind` tells which of the two hooks it was.
struct Started {
  std::string kind;
  std::string app_state;
  std::string code;
};

// Runs the link handler without a window: events go to a recording callback, and the finish of a
// sign-in is recorded instead of carried out.
class DeepLinkHandlerTest : public ::testing::Test {
 protected:
  // The order of these members matters: the context is built from the assets, and the app from the
  // context and the runtime, so each must be declared before its user and outlives it.
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  Runtime runtime{1, 1};
  App app{context, runtime, {}};
  std::vector<std::pair<std::string, std::string>> events;  // name, payload
  std::vector<Started> started;
  int forwards = 0;

  void SetUp() override {
    app.manage(make_app_state({}));
    app.attach_shell(nullptr, [this](std::string_view label, std::string_view event, const Json& payload) {
      EXPECT_EQ(label, "main");
      events.emplace_back(event, dump_compact(payload));
    });
    // The hooks outlive a single test and these capture the fixture, so TearDown has to clear
    // them.
    deep_link_hooks() = {
        [this](App&, PendingSignIn pending, std::string code) { started.push_back({"connect", pending.app_state, code}); },
        [this](App&, PendingSignIn pending, std::string code) { started.push_back({"sso", pending.app_state, code}); }};
  }
  void TearDown() override { deep_link_hooks() = {}; }

  // Packs the links into the one payload the handler takes and counts its calls to the forward
  // callback.
  void deliver(std::initializer_list<std::string> links) {
    on_deep_link(app, deep_link_payload(std::vector<std::string>(links)), [this] { ++forwards; });
  }
  // `age` moves the start of the hand-shake into the past, so expiry is tested without waiting.
  void pend(Locked<std::optional<PendingSignIn>>& slot, std::string state, std::chrono::seconds age = {}) {
    slot.with([&](auto& value) { value = PendingSignIn{"https://s", "a1", "v", std::move(state), {}, std::chrono::steady_clock::now() - age}; });
  }
  AppState& st() { return *app.state(); }
};

TEST_F(DeepLinkHandlerTest, PageLinksGoToTheInterfaceAndOthersAreIgnored) {
  // Three of the seven links name a known page. One with two parts after the page, apps/a/b, still
  // opens the page but with a null id.
  deliver({"vorn://Settings/", "vorn://apps/app-1/", "vorn://apps/a/b", "vorn:settings", "vorn://nowhere/",
           "https://settings/", "::"});
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{
                        {"deep-link", R"({"section":"settings","id":null})"},
                        {"deep-link", R"({"section":"apps","id":"app-1"})"},
                        {"deep-link", R"({"section":"apps","id":null})"}}));
  // Forwarding happens once for each link, also for the ignored ones.
  EXPECT_EQ(forwards, 7);
  on_deep_link(app, R"({"not": "an array"})", [this] { ++forwards; });
  // One entry that is not a string voids the whole payload: even the good link before it has no
  // effect.
  on_deep_link(app, R"(["vorn://settings/", 3])", [this] { ++forwards; });
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(forwards, 7);
}

TEST_F(DeepLinkHandlerTest, ConnectReturnReportsItsErrorBeforeItsCode) {
  pend(st().pending->connect, "s1");
  const std::string long_error(500, 'e');
  // The state matches and both an error and a code are present: the error wins, is cut from 500 to
  // 300 characters, and uses up the hand-shake.
  deliver({"vorn://connected?state=s1&error=" + long_error + "&code=c1"});
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{
                        {"account-connected", R"({"error":")" + std::string(300, 'e') + R"("})"}}));
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(st().pending->connect.copy());

  pend(st().pending->connect, "s2");
  // The wrong state leaves the hand-shake pending for the next link. There the state appears twice
  // and the last value, s2, is the one that counts.
  deliver({"vorn://connected?state=wrong&code=c0", "vorn://connected?state=s1&state=s2&code=c2"});
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].kind, "connect");
  EXPECT_EQ(started[0].code, "c2");
  EXPECT_FALSE(st().pending->connect.copy());
}

TEST_F(DeepLinkHandlerTest, SignOnReturnStartsTheFinishAndLeavesTheHandShake) {
  pend(st().pending->sso, "s1");
  // Both spellings, with two slashes or one, start a finish, and the second can only do so because
  // the first left the hand-shake in place. An empty or different state starts nothing.
  deliver({"vorn://auth?state=s1&code=c1", "vorn:/auth?state=s1&code=c2", "vorn://auth?state=&code=c3",
           "vorn://auth?state=other&code=c4"});
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].code, "c1");
  EXPECT_EQ(started[1].code, "c2");
  EXPECT_TRUE(st().pending->sso.copy());
  EXPECT_TRUE(events.empty());

  // An error does end the hand-shake, and its text is decoded: %20 becomes a space.
  deliver({"vorn://auth?state=s1&error=access%20denied"});
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{
                        {"auth-changed", R"({"status":"error","error":"access denied"})"}}));
  EXPECT_FALSE(st().pending->sso.copy());
}

TEST_F(DeepLinkHandlerTest, ExpiredHandShakesTakeNothing) {
  // Both states match their links, so age alone is what turns them away.
  pend(st().pending->sso, "s1", std::chrono::seconds(601));
  pend(st().pending->connect, "s2", std::chrono::seconds(601));
  deliver({"vorn://auth?state=s1&code=c1", "vorn://connected?state=s2&code=c2"});
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace vorn
