// Notes on the desktop and decisions taken from their buttons, with a real bus, a small
// notification service on it, the service stand-in's approvals and an owner check double.
#include "link/notes.hpp"

#include "ground/commands.hpp"
#include "link/link_app_fixture.hpp"
#include "notes/fake_notification_daemon.hpp"
#include "platform/desktop_notes.hpp"
#include "platform/owner_check.hpp"
#include "standin/approvals_service.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace vorn {
namespace {

const std::string summary = "Send the form on shop.example";
// The apostrophe is the typographic one, so a label with a plain ' would not match.
const std::string dont_send = "Don\u2019t send";

// Records what the app does on three sides: events sent to the shell, questions put to the owner,
// and notes that reach the service on the bus. The callbacks can run on other threads than the
// test's, so events_lock_ guards both recorded lists.
class Notes : public testing::LinkApp {
 protected:
  Notes() {
    app_.attach_shell(nullptr, [this](std::string_view, std::string_view event, const Json& payload) {
      std::lock_guard hold(events_lock_);
      emitted_.emplace_back(std::string(event), payload);
      events_changed_.notify_all();
    });
    st().desktop_notes = connect_app_notes(app_, bus_.address());
    // Stands in for the real owner check. The reason is recorded before the answer is given, so a
    // refused check leaves a trace as well.
    st().confirm_owner = [this](const std::string& reason) {
      std::lock_guard hold(events_lock_);
      owner_reasons_.push_back(reason);
      return owner_confirms_.load();
    };
    sign_in();
  }

  Json notify(Json args) { return testing::dispatch_and_wait(app_, "notify", std::move(args)); }
  Json approval_note(const std::string& body, const std::string& id = "ap1") {
    return notify(Json{{"title", "Vorn"}, {"body", body}, {"approval", {{"agent_id", "a1"}, {"id", id}}}});
  }
  // The payload of the first event of that name, waiting up to 20 seconds for it.
  std::optional<Json> event(const std::string& name) {
    std::unique_lock hold(events_lock_);
    auto find = [&]() -> std::optional<Json> {
      for (auto& [event, payload] : emitted_)
        if (event == name) return payload;
      return std::nullopt;
    };
    // find() needs the lock, which is held both in the predicate and at the final call. When the
    // time runs out the result is nullopt.
    events_changed_.wait_for(hold, std::chrono::seconds(20), [&] { return find().has_value(); });
    return find();
  }
  // Counts what has arrived so far without waiting. A count of zero means something only after the
  // test has waited for a later effect.
  std::size_t count(const std::string& name) {
    std::lock_guard hold(events_lock_);
    return std::count_if(emitted_.begin(), emitted_.end(), [&](const auto& e) { return e.first == name; });
  }
  std::vector<std::string> owner_reasons() {
    std::lock_guard hold(events_lock_);
    return owner_reasons_;
  }
  static std::vector<std::string> keys(const testing::ShownNote& note) {
    std::vector<std::string> out;
    // Keys sit at even positions and labels at odd ones, so steps of two pick out the keys.
    for (std::size_t i = 0; i < note.actions.size(); i += 2) out.push_back(note.actions[i]);
    return out;
  }

  // The order matters: the service connects to the bus while it is being built, and members are
  // destroyed in reverse, so the bus goes last.
  testing::PrivateBus bus_;
  testing::FakeNotificationDaemon daemon_{bus_.address()};
  standin::ApprovalsService approvals_{server_, "a1"};
  std::mutex events_lock_;
  std::condition_variable events_changed_;
  std::vector<std::pair<std::string, Json>> emitted_;
  std::vector<std::string> owner_reasons_;
  std::atomic<bool> owner_confirms_{true};
};

TEST_F(Notes, AnApprovalNoteHasButtonsOnlyWhileTheServiceHasExactlyThatApprovalPending) {
  // Every approval after the first has one trait that must take the buttons away, even where the
  // note's body equals the summary.
  approvals_.put("ap1", "pending", summary);
  approvals_.put("done", "approved", summary);
  approvals_.put("tabbed", "pending", "Send\tit");
  approvals_.put("long", "pending", std::string(181, 'x'));
  struct Case {
    const char* name;
    std::string body;
    std::string id;
    bool buttons;
  };
  const std::vector<Case> cases{
      {"pending with the same text", summary, "ap1", true},
      {"one character differs", summary + ".", "ap1", false},
      {"decided already", summary, "done", false},
      {"a tab in the summary", "Send\tit", "tabbed", false},
      {"a summary of 181 characters", std::string(181, 'x'), "long", false},
      {"not at the service", summary, "gone", false},
      {"a body cut at 240 characters", std::string(241, 'y'), "ap1", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(approval_note(c.body, c.id), testing::answer(nullptr));
    // Notes add up over the cases: case i waits for i + 1 of them and looks at the newest,
    // shown[i].
    auto shown = daemon_.wait_for(i + 1);
    ASSERT_EQ(shown.size(), i + 1);
    // A body of 241 characters arrives as 240; substr leaves shorter ones alone.
    EXPECT_EQ(shown[i].body, c.body.substr(0, 240));
    if (c.buttons) {
      // "default" is the click on the note itself, not a button. With key and label in turn,
      // approve sits at 2 and 3 and reject at 4 and 5.
      EXPECT_EQ(keys(shown[i]), (std::vector<std::string>{"default", "vorn.approve", "vorn.reject"}));
      EXPECT_EQ(shown[i].actions[3], "Approve");
      EXPECT_EQ(shown[i].actions[5], dont_send);
    } else {
      EXPECT_EQ(keys(shown[i]), std::vector<std::string>{"default"});
    }
  }
}

TEST_F(Notes, APlainNoteAndAPageNoteOpenWhatTheyName) {
  EXPECT_EQ(notify(Json{{"title", std::string(90, 't')}, {"body", "hello"}}), testing::answer(nullptr));
  EXPECT_EQ(notify(Json{{"title", "Brief"}, {"body", "ready"}, {"open", "vorn://brief/b-7"}}), testing::answer(nullptr));
  auto shown = daemon_.wait_for(2);
  ASSERT_EQ(shown.size(), 2u);
  // The title of 90 characters is cut to 80.
  EXPECT_EQ(shown[0].title, std::string(80, 't'));
  daemon_.press(shown[1].id, "default");
  auto opened = event("deep-link");
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (Json{{"section", "brief"}, {"id", "b-7"}}));
}

TEST_F(Notes, TurningDownAfterTheOwnerConfirmedSendsTheDecisionAndSaysSo) {
  approvals_.put("ap1", "pending", summary);
  approval_note(summary);
  auto shown = daemon_.wait_for(1);
  daemon_.press(shown[0].id, "vorn.reject");
  // The press is handled in the background. Waiting for this event first makes sure that there is
  // a decision to look at below.
  auto decided = event("approval-decided");
  ASSERT_TRUE(decided);
  EXPECT_EQ(*decided, (Json{{"agent_id", "a1"}, {"id", "ap1"}}));
  ASSERT_EQ(approvals_.decisions().size(), 1u);
  EXPECT_EQ(approvals_.decisions()[0].decision, "reject");
  EXPECT_EQ(owner_reasons(), std::vector<std::string>{"turn down: " + summary});
  // The outcome is reported in a second note, so the approval's own note is still counted.
  auto result = daemon_.wait_for(2);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[1].title, "Vorn");
  EXPECT_EQ(result[1].body, "Turned down: nothing was sent.");
}

TEST_F(Notes, ApprovingSendsTheApprovalAndQuotesItsSummaryShortened) {
  // Long enough for both cuts checked below, at 120 and 90 characters, yet short enough that the
  // note keeps its buttons and its body arrives whole.
  const std::string long_summary = "Pay " + std::string(146, 'x');  // 150 characters
  approvals_.put("ap2", "pending", long_summary);
  approval_note(long_summary, "ap2");
  auto shown = daemon_.wait_for(1);
  ASSERT_EQ(shown.size(), 1u);
  daemon_.press(shown[0].id, "vorn.approve");
  auto result = daemon_.wait_for(2);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[1].body, "Approved: " + long_summary.substr(0, 120));
  ASSERT_EQ(approvals_.decisions().size(), 1u);
  EXPECT_EQ(approvals_.decisions()[0].id, "ap2");
  EXPECT_EQ(approvals_.decisions()[0].decision, "approve");
  // The question to the owner quotes 90 characters of the summary, the note about the result 120.
  EXPECT_EQ(owner_reasons(), std::vector<std::string>{"approve: " + long_summary.substr(0, 90)});
  EXPECT_EQ(event("approval-decided"), (Json{{"agent_id", "a1"}, {"id", "ap2"}}));
}

TEST_F(Notes, NothingIsSentForAnImpostorAnUnconfirmedOwnerOrAnApprovalDecidedElsewhere) {
  approvals_.put("ap1", "pending", summary);
  approval_note(summary);
  auto shown = daemon_.wait_for(1);

  // Another bus connection pretending to be the notification service is not heard; the service's
  // own click that follows it is.
  daemon_.press_as_impostor(shown[0].id, "vorn.approve");
  daemon_.press(shown[0].id, "default");
  auto opened = event("deep-link");
  ASSERT_TRUE(opened);
  // This note names no page to open, so a click on it leads to the approval it is about.
  EXPECT_EQ(*opened, (Json{{"section", "approvals"}, {"id", "ap1"}}));
  // Approving asks the owner, so an empty list shows that the impostor's press went nowhere.
  EXPECT_TRUE(owner_reasons().empty());

  // The same note is pressed again below: neither the click nor a refused check uses up its
  // buttons.
  owner_confirms_ = false;
  daemon_.press(shown[0].id, "vorn.approve");
  auto unconfirmed = daemon_.wait_for(2);
  ASSERT_EQ(unconfirmed.size(), 2u);
  EXPECT_EQ(unconfirmed[1].body, "Nothing was sent: Vorn couldn\u2019t confirm it\u2019s you.");

  // The note was shown while the approval was pending and still has its buttons, so the state has
  // to be looked up again at the press.
  approvals_.put("ap1", "approved", summary);
  owner_confirms_ = true;
  daemon_.press(shown[0].id, "vorn.approve");
  auto elsewhere = daemon_.wait_for(3);
  ASSERT_EQ(elsewhere.size(), 3u);
  EXPECT_EQ(elsewhere[2].body, "That approval changed or was decided elsewhere. Nothing was sent: open Vorn to look.");

  EXPECT_TRUE(approvals_.decisions().empty());
  EXPECT_EQ(count("approval-decided"), 0u);
  // Two approve presses but one question: the refused one. For the approval decided elsewhere the
  // owner wasn't asked at all.
  EXPECT_EQ(owner_reasons(), std::vector<std::string>{"approve: " + summary});
}

// The production check asks polkit about the action the policy file declares; a different id
// there would leave every decision unconfirmable.
TEST(OwnerCheck, ThePolicyDeclaresTheCheckedActionForThePersonThemselves) {
  std::ifstream file(VORN_SOURCE_DIR "/config/tech.molvari.vorn.policy");
  // The extra parentheses around the first iterator keep the line from being read as a function
  // declaration. A file that can't be opened gives an empty string, and both checks below then
  // fail.
  const std::string policy((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(policy.find("<action id=\"" + std::string(owner_check_action) + "\">"), std::string::npos) << policy;
  // auth_self makes polkit ask for the password of the user at the session, where auth_admin would
  // ask for an administrator's.
  EXPECT_NE(policy.find("<allow_active>auth_self</allow_active>"), std::string::npos) << policy;
}

}  // namespace
}  // namespace vorn
