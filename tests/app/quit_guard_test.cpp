#include "app/quit_guard.hpp"

#include "command_harness.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vorn::testing {
namespace {

// Quit asks the page only while it says it holds unsaved edits; a second Quit while that question
// is unanswered ends the application, so a page that cannot answer never keeps it open.
TEST(QuitGuard, QuitAsksThePageOnlyWhileEditsAreUnsaved) {
  TestApp t;
  std::vector<std::string> emitted;
  t.app.attach_shell(nullptr, [&](std::string_view label, std::string_view event, const Json& payload) {
    emitted.push_back(std::string(label) + " " + std::string(event) + " " + dump_compact(payload));
  });
  struct Step {
    const char* what;
    std::optional<bool> unsaved;  // what the page reports first, if anything
    bool quits;
  };
  const Step steps[] = {
      {"nothing unsaved", false, true},
      {"unsaved edits: the page is asked", true, false},
      {"Quit again with the question unanswered", std::nullopt, true},
      {"the person kept editing: asked again", true, false},
      {"saved since", false, true},
  };
  std::size_t asked = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.unsaved) {
      EXPECT_EQ(dispatch_and_wait(t.app, "set_unsaved_edits", Json{{"unsaved", *step.unsaved}}), answer(nullptr));
    }
    EXPECT_EQ(may_quit_now(t.app), step.quits);
    if (!step.quits) ++asked;
    EXPECT_EQ(emitted, std::vector<std::string>(asked, R"(main menu "quit")"));
  }
  // Without a window there is nothing to end, and the command still answers.
  EXPECT_EQ(dispatch_and_wait(t.app, "app_quit", Json::object()), answer(nullptr));
}

}  // namespace
}  // namespace vorn::testing
