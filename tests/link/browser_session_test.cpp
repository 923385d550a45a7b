// Browser sessions on the link, end to end: the service stand-in opens request streams on the
// link, the application launches a real headless Chromium behind its guard, and the session's
// answers and lines come back on the stream.
#include "link/browser_session.hpp"

#include "app/run.hpp"
#include "core/encoding.hpp"
#include "engine/browser_error.hpp"
#include "engine/support/fixture_site.hpp"
#include "link/browser_session_fixture.hpp"
#include "support/fixtures.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace vorn {
namespace {

using testing::BrowserSessions;
using testing::processes_naming;

TEST_F(BrowserSessions, RequestsThatCannotReachASessionAreRefusedWithTheirCode) {
  start();
  struct Case {
    const char* name;
    Json request;
    const char* code;
  };
  const std::vector<Case> cases{
      {"id of 81 bytes", open_request(std::string(81, 'x')), "bad_request"},
      {"empty id", open_request(""), "bad_request"},
      {"id not text", Json{{"op", "session.open"}, {"session", 7}}, "bad_request"},
      {"private not a list", Json{{"op", "session.open"}, {"session", "s"}, {"private", "secret"}}, "bad_request"},
      {"private with a number", Json{{"op", "session.open"}, {"session", "s"}, {"private", {"a", 1}}}, "bad_request"},
      {"profile capitalised", Json{{"op", "session.open"}, {"session", "s"}, {"profile", "Throwaway"}}, "bad_request"},
      {"profile kept", Json{{"op", "session.open"}, {"session", "s"}, {"profile", "kept"}}, "unsupported"},
      {"open of another version", Json{{"op", "session.open"}, {"session", "s"}, {"v", 2}}, "unsupported"},
      {"status of another version", Json{{"op", "status"}, {"v", 2}}, "unsupported"},
      {"version as text", Json{{"op", "read"}, {"v", "1"}}, "unsupported"},
      {"tabs", Json{{"op", "tabs"}}, "unsupported"},
      {"download.take", Json{{"op", "download.take"}}, "unsupported"},
      {"read without a session", Json{{"op", "read"}}, "no_session"},
      {"close without a session", Json{{"op", "close"}, {"session", "s"}}, "no_session"},
  };
  std::uint32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id += 2;
    EXPECT_EQ(ask(id, c.request).value("code", ""), c.code);
    EXPECT_TRUE(has_frame(id, 3));
  }
  EXPECT_EQ(ask(id + 2, Json{{"op", "status"}}),
            (Json{{"ok", true}, {"busy", false}, {"tabs", Json::array()}, {"locked", false}, {"handed", false},
                  {"engine", "1"}, {"caps", browser_caps()}}));
}

TEST_F(BrowserSessions, WithoutChromeTheLaunchFailsWithItsSentenceAndTheHostKeepsIt) {
  AppLinkHost& host = start();
  host.chrome_executable.reset();
  auto failed = ask(3, open_request("s1"));
  EXPECT_EQ(failed.value("code", ""), "launch_failed");
  EXPECT_EQ(failed.value("detail", ""), "Chromium isn't installed on this computer");
  EXPECT_EQ(host.launch_failure.copy(), "Chromium isn't installed on this computer");
  EXPECT_TRUE(lines(3).empty());
  EXPECT_FALSE(host.browser->slot.copy());

  // A browser that ends as it starts: its sentence becomes the status problem until a start works.
  auto problem = [&] { return testing::dispatch_and_wait(app_, "mac_browser_status", Json::object())["value"]["problem"]; };
  host.chrome_executable = "/bin/false";
  auto ended = ask(5, open_request("s2"));
  const std::string sentence = ended.value("detail", "");
  EXPECT_TRUE(sentence == "Chrome stopped as it started" || sentence == "Chrome didn't answer") << ended.dump();
  EXPECT_EQ(problem(), (Json{{"kind", "chrome_failed"}, {"text", "Chromium couldn't be started (" + sentence + ")"}}));
  host.chrome_executable = testing::chromium_executable;
  ASSERT_EQ(ask(7, open_request("s3")).value("ok", false), true);
  EXPECT_FALSE(host.launch_failure.copy());
  EXPECT_TRUE(problem().is_null());
}

TEST_F(BrowserSessions, ALaunchCutShortByTheReleaseLeavesNoProblem) {
  AppLinkHost& host = start();
  // A browser that starts and never answers: the launch waits for it until the release.
  testing::TempDir folder;
  const auto silent = folder.path() / "silent-browser";
  {
    std::ofstream script(silent);
    script << "#!/bin/sh\nexec sleep 600\n";
  }
  std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
  host.chrome_executable = silent.string();
  send(3, open_request("s1"));
  testing::eventually([&] { return running_chrome(host) != nullptr; });
  auto chrome = running_chrome(host);
  ASSERT_TRUE(chrome);
  host.link_peer_gone();
  EXPECT_EQ(answer(3).value("code", ""), "launch_failed");
  EXPECT_TRUE(wait_gone(*chrome));
  EXPECT_FALSE(host.launch_failure.copy());
  EXPECT_TRUE(testing::dispatch_and_wait(app_, "mac_browser_status", Json::object())["value"]["problem"].is_null());
}

TEST_F(BrowserSessions, ASessionRunsChromeUntilChromeGoesAndIsBusyMeanwhile) {
  AppLinkHost& host = start();
  const std::string id(80, 's');  // the longest id accepted
  auto opened = ask(3, Json{{"op", "session.open"}, {"session", id}, {"private", {"hunter2"}}});
  ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
  EXPECT_NE(opened.value("product", ""), "");
  EXPECT_EQ(opened["name"], "Chromium");
  EXPECT_EQ(opened["engine"], "1");
  EXPECT_EQ(opened["caps"], browser_caps());
  auto chrome = running_chrome(host);
  ASSERT_TRUE(chrome);
  EXPECT_EQ(host.browser->slot.copy()->product.copy(), opened["product"].get<std::string>());

  auto status = ask(5, Json{{"op", "status"}, {"session", id}});
  EXPECT_EQ(status["busy"], true);
  EXPECT_EQ(status["session"], id);
  EXPECT_EQ(status["locked"], false);
  EXPECT_TRUE(status["tabs"].is_array()) << status.dump();
  EXPECT_FALSE(ask(7, Json{{"op", "status"}, {"session", "older"}}).contains("session"));
  EXPECT_EQ(ask(9, open_request("second")).value("code", ""), "busy");
  EXPECT_EQ(ask(11, Json{{"op", "read"}, {"session", "older"}}).value("code", ""), "no_session");

  ::kill(-chrome->pid, SIGKILL);
  EXPECT_EQ(ended_why(3), "chrome_gone");
  EXPECT_TRUE(wait_gone(*chrome));
  EXPECT_FALSE(host.browser->slot.copy());
  EXPECT_EQ(ask(13, open_request("third")).value("ok", false), true);
}

// The assistant opens a page on this computer, reads it and closes the session: the browser is
// gone by the time the close is answered.
TEST_F(BrowserSessions, OperationsRunInTheSessionsBrowserAndCloseReleasesItBeforeAnswering) {
  AppLinkHost& host = start();
  testing::FixtureSite site;
  host.guard_target_check = [](std::string name, std::uint32_t) -> boost::asio::awaitable<GuardCheck> {
    if (name.ends_with(".test")) co_return std::vector{boost::asio::ip::make_address("127.0.0.1")};
    co_return std::unexpected(std::string("not a test site"));
  };
  ASSERT_EQ(ask(3, open_request("s1")).value("ok", false), true);
  auto chrome = running_chrome(host);
  ASSERT_TRUE(chrome);

  auto opened = ask(5, Json{{"op", "open"}, {"session", "s1"}, {"url", site.url("shop", "/second")}});
  EXPECT_EQ(opened.value("ok", false), true) << opened.dump();
  auto read = ask(7, Json{{"op", "read"}, {"session", "s1"}, {"v", 1}});
  EXPECT_EQ(read.value("ok", false), true) << read.dump();
  EXPECT_NE(read.dump().find("Two"), std::string::npos) << read.dump();
  auto status = ask(9, Json{{"op", "status"}});
  ASSERT_EQ(status["tabs"].size(), 1u) << status.dump();
  // The engine's own tab list, as the read just gave it.
  EXPECT_EQ(status["tabs"][0]["tab"], read["view"]["tab"]) << status.dump();
  EXPECT_EQ(status["tabs"][0]["active"], true);

  // An upload comes in the stream's data frames: read across frames up to the announced size, or
  // what came before the input ended.
  const std::string upload(1000, 'u');
  const Json send_approved{{"op", "send_approved"}, {"session", "s1"}, {"approval", {{"id", "ap1"}, {"proof", "p"}}},
                           {"kind", "upload"}, {"fingerprint", "f"}, {"url", site.url("shop", "/second")},
                           {"submission", Json::object()},
                           {"upload", {{"field", "file"}, {"name", "a.txt"}, {"bytes", 1000}, {"sha256", sha256_hex(upload)}}}};
  send(21, send_approved);
  link_.send_frame(2, 21, upload.substr(0, 600));
  link_.send_frame(2, 21, upload.substr(600));
  const Json whole = answer(21);  // refused further on, for the form it names
  EXPECT_EQ(whole.value("code", ""), "bad_request") << whole.dump();
  EXPECT_FALSE(whole.contains("detail")) << whole.dump();
  send(23, send_approved);
  link_.send_frame(2, 23, upload.substr(0, 600));
  link_.send_frame(3, 23, "");
  EXPECT_EQ(answer(23).value("detail", ""), "not_whole") << answer(23).dump();
  // Past the limit nothing is read: the refusal comes without waiting for input.
  Json too_big = send_approved;
  too_big["upload"]["bytes"] = 10'000'001;
  EXPECT_EQ(ask(25, too_big).value("code", ""), "too_big");

  auto closed = ask(11, Json{{"op", "close"}, {"session", "s1"}});
  EXPECT_FALSE(closed.is_null());
  EXPECT_TRUE(gone(*chrome));
  EXPECT_EQ(ended_why(3), "closed");
  EXPECT_EQ(ask(13, Json{{"op", "read"}}).value("code", ""), "no_session");
}

// The service's side going away ends the session silently; the service switching the browser off
// ends it with "stopped" and refuses new sessions.
TEST_F(BrowserSessions, ThePeerGoneAndTheServicesSwitchEndTheSession) {
  AppLinkHost& host = start();
  ASSERT_EQ(ask(3, open_request("s1")).value("ok", false), true);
  auto first = running_chrome(host);
  ASSERT_TRUE(first);
  link_.send_text(R"({"ping":2,"peer":"gone"})");
  EXPECT_TRUE(wait_gone(*first));
  const std::size_t frames_after = frames_of(3).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(frames_of(3).size(), frames_after);
  for (const auto& frame : frames_of(3)) EXPECT_NE(frame.kind(), 3) << "the stream's end reached the wire";

  link_.send_text(R"({"ping":3,"peer":"here"})");
  ASSERT_EQ(ask(5, open_request("s2")).value("ok", false), true);
  auto second = running_chrome(host);
  ASSERT_TRUE(second);
  link_.send_text(R"({"browser":false})");
  EXPECT_EQ(ended_why(5), "stopped");
  EXPECT_TRUE(wait_gone(*second));
  EXPECT_EQ(ask(7, open_request("s3")), engine::browser_error_answer("launch_failed"));
}

TEST_F(BrowserSessions, EndsForTheAssistantTheIdleLimitAndTheProgramsExit) {
  AppLinkHost& host = start();
  // The service ends the stream's input.
  ASSERT_EQ(ask(3, open_request("s1")).value("ok", false), true);
  link_.send_frame(3, 3, "");
  EXPECT_EQ(ended_why(3), "assistant");

  host.limits.idle = std::chrono::seconds(1);
  ASSERT_EQ(ask(5, open_request("s2")).value("ok", false), true);
  EXPECT_EQ(ended_why(5), "idle");
  host.limits.idle = std::chrono::seconds(900);

  // Quitting the application: its exit takes the browser down before it returns.
  ASSERT_EQ(ask(7, open_request("s3")).value("ok", false), true);
  auto chrome = running_chrome(host);
  ASSERT_TRUE(chrome);
  ASSERT_FALSE(processes_naming(chrome->profile).empty());
  on_run_event(app_, RunEvent::exit);
  // Killed helpers of a busy machine can take a moment to vanish after the exit returned.
  EXPECT_TRUE(wait_gone(*chrome));
  EXPECT_EQ(processes_naming(chrome->profile), std::vector<pid_t>{});
}

}  // namespace
}  // namespace vorn
