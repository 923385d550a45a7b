// Refresh, reset and the link's target, with a real application state pointed at the service
// stand-in; the link itself connects to the stand-in's link route.
#include "link/link_refresh.hpp"

#include "link/app_link_host.hpp"

#include "bridges/files_codes.hpp"
#include "bridges/files_record.hpp"

#include "app/run.hpp"
#include "link/link_app_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// One link serves one assistant, and the two flags of a target tell which features it carries.
// Files joins the browser's link only when both settings name the same assistant: a1 and a2 give
// a1 with the browser alone. The id becomes part of the link's path, so "a/1" is passed over and
// the files assistant is taken instead.
TEST(LinkTarget, PicksTheBrowserAssistantElseTheFilesAssistant) {
  struct Case {
    const char* name;
    std::optional<std::string> browser, files;
    bool signed_in, demo;
    std::optional<LinkTarget> target;
  };
  const std::vector<Case> cases{
      {"same assistant", "a1", "a1", true, false, LinkTarget{"a1", true, true}},
      {"different assistants", "a1", "a2", true, false, LinkTarget{"a1", true, false}},
      {"browser only", "a1", std::nullopt, true, false, LinkTarget{"a1", true, false}},
      {"unsafe browser id", "a/1", "a2", true, false, LinkTarget{"a2", false, true}},
      {"files only", std::nullopt, "a2", true, false, LinkTarget{"a2", false, true}},
      {"demo", "a1", "a1", true, true, std::nullopt},
      {"signed out", "a1", "a1", false, false, std::nullopt},
      {"nothing chosen", std::nullopt, std::nullopt, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.mac_browser_assistant = c.browser;
    settings.mac_files_assistant = c.files;
    settings.demo = c.demo;
    // The function gets the settings and the sign-in state as arguments, so these cases need no
    // running application.
    EXPECT_EQ(link_target(settings, c.signed_in), c.target);
  }
}

using LinkRefresh = testing::LinkApp;

TEST_F(LinkRefresh, BuildsOneLinkForTheTargetAndLeavesAnUnchangedOneAlone) {
  sign_in();
  refresh();
  ASSERT_TRUE(link_.wait_accepted(1));
  EXPECT_EQ(link_.handshakes()[0].path, "/api/portal/agents/a1/mac-browser/link");
  EXPECT_EQ(changes(), 1u);
  auto view = link_view(st());
  ASSERT_TRUE(view);

  // The target is the same as before, so the counts must stand still: one change, one handshake
  // and no ended link.
  refresh();
  EXPECT_EQ(changes(), 1u);
  EXPECT_EQ(link_.handshakes().size(), 1u);
  EXPECT_EQ(link_.ended(), 0u);
}

TEST_F(LinkRefresh, NoLinkWithoutASessionOrInDemoMode) {
  refresh();
  EXPECT_FALSE(running());
  sign_in();
  st().settings.with([](Settings& s) { s.demo = true; });
  refresh();
  EXPECT_FALSE(running());
  // Covers both refreshes above: neither the missing session nor demo mode led to a connection
  // attempt.
  EXPECT_TRUE(link_.handshakes().empty());
}

TEST_F(LinkRefresh, ResetStopsTheLinkAndWaitsForIt) {
  sign_in();
  refresh();
  ASSERT_TRUE(link_.wait_accepted(1));
  wait_connected();
  // Taken before the reset, because the task's end and the host are checked after the link has
  // stopped running.
  const auto parts = current_link(st());
  run(reset_running_link(app_));
  EXPECT_FALSE(running());
  // Checked without a wait of its own, so the reset must not finish before the link task has
  // ended.
  EXPECT_TRUE(parts->task_ended.raised());
  ASSERT_TRUE(link_.wait_ended(1));
  EXPECT_EQ(link_.close_from_app(), 0);  // closed without a code
  EXPECT_TRUE(parts->host->browser->stopping);

  refresh();  // the next refresh builds it again
  ASSERT_TRUE(link_.wait_accepted(2));
}

TEST_F(LinkRefresh, ATurnedOffLinkIsRebuiltByTheNextRefresh) {
  sign_in();
  refresh();
  ASSERT_TRUE(link_.wait_accepted(1));
  const auto parts = current_link(st());
  link_.close(4000);
  // The task ends by itself after code 4000. Waiting for that makes sure the next refresh meets an
  // ended link and not one that is still closing.
  run(parts->task_ended.wait());
  // The view outlives the task, so the reason can still be shown until a refresh builds a new
  // link.
  EXPECT_EQ(link_view(st())->problem, "turned_off");
  refresh();
  ASSERT_TRUE(link_.wait_accepted(2));
  EXPECT_NE(current_link(st()), parts);
}

TEST_F(LinkRefresh, AnotherAssistantReplacesTheLink) {
  sign_in();
  refresh();
  ASSERT_TRUE(link_.wait_accepted(1));
  st().settings.with([](Settings& s) { s.mac_browser_assistant = "a2"; });
  refresh();
  ASSERT_TRUE(link_.wait_accepted(2));
  EXPECT_EQ(link_.handshakes().back().path, "/api/portal/agents/a2/mac-browser/link");
  // The service counts the old link's end once it has read the close, which may come after the new accept.
  ASSERT_TRUE(link_.wait_ended(1));
  // Exactly one end means that the old link went away and the new one stayed.
  EXPECT_EQ(link_.ended(), 1u);
  EXPECT_EQ(changes(), 2u);
}

// Signing out, changing the server and quitting each leave no link running.
TEST_F(LinkRefresh, SignOutServerChangeAndQuitStopTheLink) {
  // Each of the three parts starts from a running link and raises the accepted and ended counts by
  // one, so the numbers to wait for are 1, 2 and 3.
  sign_in();
  refresh();
  ASSERT_TRUE(link_.wait_accepted(1));
  testing::dispatch_and_wait(app_, "auth_sign_out", Json::object());
  EXPECT_FALSE(running());
  ASSERT_TRUE(link_.wait_ended(1));

  sign_in();
  refresh();
  ASSERT_TRUE(link_.wait_accepted(2));
  testing::dispatch_and_wait(app_, "settings_set_server", Json{{"address", "http://127.0.0.1:9"}});
  EXPECT_FALSE(running());
  ASSERT_TRUE(link_.wait_ended(2));

  st().settings.with([&](Settings& s) {
    s.server = server_.url();
    s.mac_browser_assistant = "a1";
  });
  refresh();
  ASSERT_TRUE(link_.wait_accepted(3));
  // Kept from before the quit so that the task's end can still be awaited afterwards. The link
  // counts as not running as soon as the exit event returns, while its task may need longer.
  const auto parts = current_link(st());
  on_run_event(app_, RunEvent::exit);
  EXPECT_FALSE(running());
  run(parts->task_ended.wait());
  ASSERT_TRUE(link_.wait_ended(3));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Files requests on the link reach the Files operations for the link's assistant, and the
// service's Files switch turns them off.
TEST_F(LinkRefresh, FilesRequestsOnTheLinkFollowTheServiceSwitch) {
  sign_in();
  st().settings.with([](Settings& s) { s.mac_files_assistant = "a1"; });
  refresh();
  ASSERT_TRUE(link_.wait_accepted(1));
  wait_connected();
  // Opens a stream and waits for its end frame, kind 3, before looking for the answer, kind 4. The
  // answer is sent ahead of the end, so it has arrived by then. Without an answer the result is a
  // null value and the expectations fail.
  auto status_on = [&](std::uint32_t id) {
    link_.send_frame(1, id, R"({"op":"files.status"})");
    EXPECT_TRUE(link_.wait_received([&](const auto& messages) {
      return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return !m.text && m.id() == id && m.kind() == 3; });
    }));
    for (const auto& m : link_.received())
      if (!m.text && m.id() == id && m.kind() == 4) return parse_json_strict(m.payload()).value();
    return Json();
  };
  auto on = status_on(3);
  EXPECT_EQ(on["ok"], true);
  EXPECT_EQ(on["on"], true);
  EXPECT_EQ(on["caps"].size(), 5u);
  // The switch travels on the same connection ahead of the next request, so it has been handled
  // when stream 5 opens. The status is still answered, now with "on" false.
  link_.send_text(R"({"files":false})");
  EXPECT_EQ(status_on(5)["on"], false);
}

// The rate windows hold across the link's streams: the seventh fetch within a minute is refused
// and recorded, and the status asked in between never counts.
TEST_F(LinkRefresh, TheSeventhFetchOnTheLinkWithinAMinuteIsTooMany) {
  sign_in();
  const auto docs = dir_ / "Docs";
  std::filesystem::create_directories(docs);
  testing::write_file(docs / "a.txt", "hi");
  st().settings.with([&](Settings& s) {
    s.mac_files_assistant = "a1";
    // The fetch below names the folder by this id and gives the path relative to it.
    s.mac_files_folders = {{"f0123456789", docs.string(), "Docs"}};
  });
  refresh();
  ASSERT_TRUE(link_.wait_accepted(1));
  wait_connected();
  // Each call needs an id of its own, since the search covers all messages received so far and
  // would find an older answer.
  auto ask = [&](std::uint32_t id, const Json& request) {
    link_.send_frame(1, id, dump_compact(request));
    EXPECT_TRUE(link_.wait_received([&](const auto& messages) {
      return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return !m.text && m.id() == id && m.kind() == 3; });
    }));
    for (const auto& m : link_.received())
      if (!m.text && m.id() == id && m.kind() == 4) return parse_json_strict(m.payload()).value();
    return Json();
  };
  const Json fetch{{"op", "files.fetch"}, {"folder", "f0123456789"}, {"path", "a.txt"}};
  std::uint32_t id = 1;
  // Ids go up by two to stay odd. The six rounds use 3 to 25, fetch and status in turn, and the
  // refused fetch gets 27.
  for (int i = 0; i < 6; ++i) {
    // Only the rate limit matters here, so any other outcome of the fetch will do.
    EXPECT_NE(ask(id += 2, fetch).value("code", ""), "too_many") << i;
    EXPECT_EQ(ask(id += 2, Json{{"op", "files.status"}})["on"], true);
  }
  EXPECT_EQ(ask(id += 2, fetch), files_error_answer(FilesCode::too_many));
  auto record = read_record(st().files->record, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  // Six fetches and the refused one make seven entries. The six status requests leave none.
  ASSERT_EQ(record.size(), 7u);
  EXPECT_EQ(record.front().outcome, "too_many");  // the newest first
  EXPECT_EQ(record.front().op, "fetch");
  EXPECT_EQ(record.front().what, "a.txt");
}

}  // namespace
}  // namespace vorn
