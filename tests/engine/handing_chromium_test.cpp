// Handing the browser to the person and back through the operations, on a real headless
// Chromium: the window brought forward at most every 30 seconds, reads refused while the person
// has it, and what they typed into secret fields wiped from the page and a cross-site frame.
#include "engine/support/engine_rig.hpp"
#include "engine/executor.hpp"

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

using testing::EngineRig;
using testing::html;

// Runs the browser operations by name and checks the hand-over cycle both in their answers and in
// the pages themselves. Pages are routed on the fixture server before being opened. Scripts run
// through in_frame() then stand in for the person's typing and later read back what is left in the
// fields. A cycle goes from hand_over, during which reads are refused, to hand_back, which clears
// secret fields and leaves the engine locked.
class Handing : public ::testing::Test {
 protected:
  EngineRig rig;

  // A fatal failure in SetUp skips the test body, so no test runs without a tab.
  void SetUp() override { ASSERT_NE(rig.current_tab(), 0u); }

  // The name must be one that find_link_op knows, because its row is used directly.
  Json answer(std::string_view name, const Json& fields = Json::object()) {
    const LinkOp* row = find_link_op(name);
    LinkRequest request{Json::parse(fields.dump()), row};
    return rig.run(run_browser_op(std::nullopt, rig.handle(), request, row->index)).answer;
  }
  void route(const std::string& path, std::string body) {
    // The body is captured by value, since the route answers requests long after this call has
    // returned.
    rig.site().server().route("GET", path, [body](const standin::Request&) { return html(body); });
  }
  // A script's value in the page or frame session whose document address contains `part`.
  Json in_frame(const std::string& part, const std::string& expression) {
    // Only the ids are copied out inside the job. The scripts run after it, one session at a time.
    auto sessions = rig.with_state([](EngineState& state) {
      std::vector<std::string> ids;
      for (const auto& [id, entry] : state.sessions)
        if (entry.kind == TargetKind::page || entry.kind == TargetKind::iframe) ids.push_back(id);
      return ids;
    });
    for (const auto& session : sessions) {
      auto address = rig.evaluate(session, "location.href");
      // Sessions that give no address are passed over, and the first address containing `part`
      // wins.
      if (!address || !address->is_string() || address->get<std::string>().find(part) == std::string::npos) continue;
      auto value = rig.evaluate(session, expression);
      return value ? *value : Json("failed");
    }
    return Json("no such frame");
  }
};

TEST_F(Handing, HandOverAndBackClearWhatThePersonTyped) {
  // The fields are secret in different ways: by type, by name, by autocomplete, and for `note`
  // only by the card number typed into it. `city` is the ordinary field that must survive.
  route("/account", "<!doctype html><title>Account</title>"
                    "<input type=password name=pw><input name=card_number><input name=note>"
                    "<select name=exp_month autocomplete=cc-exp-month><option>--</option><option>07</option></select>"
                    "<input name=city><iframe src=\"" + rig.site().url("b", "/pay-frame") + "\"></iframe>");
  route("/pay-frame", "<!doctype html><title>Pay</title><input type=password name=pin>");
  ASSERT_EQ(answer("open", {{"url", rig.site().url("a", "/account")}})["ok"], true);
  // The cross-site frame has a session of its own, which must exist before in_frame() can type
  // into it.
  ASSERT_TRUE(rig.wait_until([](EngineState& state) {
    for (const auto& [id, entry] : state.sessions)
      if (entry.kind == TargetKind::iframe) return true;
    return false;
  }));

  Json over = answer("hand_over");
  ASSERT_EQ(over["ok"], true) << over.dump();
  // Only the site's address is given, without the /account path.
  EXPECT_EQ(over["url"], rig.site().url("a", ""));
  EXPECT_EQ(over["state"], (Json{{"locked", nullptr}, {"handed", true}, {"handed_ever", true}}));
  EXPECT_EQ(rig.front().calls, 1);
  EXPECT_EQ(answer("hand_over")["code"], "handed");
  EXPECT_EQ(answer("read")["code"], "handed");

  // The person types.
  in_frame("/account",
           "document.querySelector('[name=pw]').value = 'hunter22';"
           "document.querySelector('[name=card_number]').value = '12';"
           "document.querySelector('[name=note]').value = '4111 1111 1111 1111';"
           "document.querySelector('select').selectedIndex = 1;"
           "document.querySelector('[name=city]').value = 'Porto'");
  in_frame("/pay-frame", "document.querySelector('[name=pin]').value = '9876'");

  Json back = answer("hand_back");
  ASSERT_EQ(back["ok"], true) << back.dump();
  // Five: pw, card_number, note, exp_month and the frame's pin.
  EXPECT_EQ(back["cleared"], 5);
  EXPECT_EQ(back["view"]["state"], (Json{{"locked", "handed_back"}, {"handed", false}, {"handed_ever", true}}));
  // Four inputs joined by commas, the first three empty, give ",,,Porto", and the select's index 0
  // is appended to that.
  EXPECT_EQ(in_frame("/account", "[...document.querySelectorAll('input')].map(i => i.value).join(',') + "
                                 "document.querySelector('select').selectedIndex"),
            ",,,Porto0");
  EXPECT_EQ(in_frame("/pay-frame", "document.querySelector('[name=pin]').value"), "");
  EXPECT_EQ(answer("hand_back")["code"], "not_handed");

  // Soon after, the window is not brought forward again, and the hand-over still succeeds.
  Json again = answer("hand_over");
  EXPECT_EQ(again["ok"], true) << again.dump();
  // Still the one call from the first hand-over, as this one falls within the 30 seconds.
  EXPECT_EQ(rig.front().calls, 1);
}

TEST_F(Handing, AHandBackWhoseLockFailsStillClearsWhatThePersonTyped) {
  route("/sign-in", "<!doctype html><title>Sign in</title><input type=password name=pw>");
  ASSERT_EQ(answer("open", {{"url", rig.site().url("a", "/sign-in")}})["ok"], true);
  ASSERT_EQ(answer("hand_over")["ok"], true);
  in_frame("/sign-in", "document.querySelector('[name=pw]').value = 'hunter22'");
  // Set only now, so that opening and handing over succeed and the lock made by hand_back is what
  // fails.
  rig.guard().fail_lock(true);
  Json back = answer("hand_back");
  EXPECT_EQ(back["code"], "action_failed") << back.dump();
  EXPECT_EQ(back["detail"], "lock");
  // The wipe must not depend on the lock: the answer is a failure, yet the password is gone.
  EXPECT_EQ(in_frame("/sign-in", "document.querySelector('[name=pw]').value"), "");
}

TEST_F(Handing, AFailedBringForwardChangesNothing) {
  ASSERT_EQ(answer("open", {{"url", rig.site().url("a", "/")}})["ok"], true);
  rig.front().succeeds = false;
  Json over = answer("hand_over");
  EXPECT_EQ(over["code"], "front_failed");
  // The failed answer carries the state too, and it shows that the person was not given the
  // browser.
  EXPECT_EQ(over["state"]["handed"], false);
}

}  // namespace
}  // namespace vorn::engine
