// The assistant's browser through the built application, as a person runs it: signed in to the
// service stand-in with the browser switched on for an assistant. The service drives the link
// against a real web application (Django's admin) that a host name leads to through the system's
// own resolver. The assistant may type but not sign in; the person signs in during a hand-over;
// a change form leaves only as approved, and closing leaves no browser behind.
#include "browser_e2e/private_web.hpp"

#include "account/keychain_stores.hpp"
#include "account/tokens.hpp"
#include "config/app_identity.hpp"
#include "core/encoding.hpp"
#include "core/unix_time.hpp"
#include "engine/request_checks.hpp"
#include "engine/snapshot.hpp"
#include "ground/paths.hpp"
#include "link/link_frame.hpp"
#include "platform/keychain.hpp"
#include "standin/account_service.hpp"
#include "standin/browser_switch_service.hpp"
#include "standin/link_service.hpp"
#include "support/fixtures.hpp"
#include "support/link_streams.hpp"
#include "support/name_server.hpp"
#include "support/processes.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace vorn {
namespace {

using testing::PrivateWeb;

// A control of a reading, found by its name, words or value, as the assistant names it: {ref, fp}.
Json control(Json view, const std::string& name_or_text) {
  for (const auto& record : view["elements"])
    if (record["name"] == name_or_text || record["text"] == name_or_text || record["value"] == name_or_text)
      return Json{{"ref", record["ref"]}, {"fp", engine::fingerprint(record)}};
  ADD_FAILURE() << "no control " << name_or_text << " in " << view.dump();
  return Json{{"ref", 1}, {"fp", ""}};
}

Json with(Json fields, const Json& more) {
  fields.update(more);
  return fields;
}

bool contains(const Json& text, const std::string& part) {
  return text.is_string() && text.get<std::string>().find(part) != std::string::npos;
}

// The service's side of one browser session on the link: each operation on a stream of its own.
class Assistant {
 public:
  Assistant(standin::LinkService& link, std::string session)
      : link_(link), streams_(link), session_(std::move(session)) {}

  Json open_session() { return answer_of(session_stream_, Json{{"op", "session.open"}, {"session", session_}}); }
  // A session after the last one ended, on a stream of its own.
  Json open_next_session() {
    next_ += 2;
    session_stream_ = next_;
    return open_session();
  }
  // `input`: the bytes the request announces (an upload), sent after it as one input frame.
  Json ask(const std::string& op, Json fields = Json::object(), const std::string& input = "") {
    fields["op"] = op;
    fields["session"] = session_;
    next_ += 2;
    return answer_of(next_, fields, input);
  }
  // The same, asked again while the browser answers that too many came in the last minute, as
  // the service waits its turn.
  Json ask_in_turn(const std::string& op, Json fields = Json::object()) {
    Json answer = ask(op, fields);
    for (int wait = 0; wait < 30 && answer.value("code", "") == "rate_limited"; ++wait) {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      keep_link();
      answer = ask(op, fields);
    }
    return answer;
  }
  std::string session_end() { return streams_.ended_why(session_stream_); }
  // What the service sends while it has nothing to ask: the application drops a link silent for a
  // minute, and with it the browser.
  void keep_link() { link_.send_text(R"({"ping":2})"); }

 private:
  Json answer_of(std::uint32_t id, const Json& request, const std::string& input = "") {
    streams_.send(id, request);
    if (!input.empty()) link_.send_frame(link_kind::input, id, input);
    // A page load or a send's answer may outlast one wait of the stand-in on a busy machine; an
    // application that went away answers nothing more.
    Json answer;
    for (int round = 0; round < 3 && answer.is_null() && link_.ended() == 0; ++round) answer = streams_.answer(id);
    return answer.is_null() ? Json{{"no_answer", request["op"]}} : answer;
  }
  standin::LinkService& link_;
  testing::LinkStreams streams_;
  std::string session_;
  std::uint32_t session_stream_ = 1;
  std::uint32_t next_ = session_stream_;
};

bool no_browser_left(const fs::path& profiles) {
  for (int i = 0; i < 200; ++i) {
    if (testing::processes_naming(profiles).empty() && (!fs::exists(profiles) || fs::is_empty(profiles))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The person at the keyboard and mouse of the virtual display. A page the program opened leaves
// the focus in the address bar, so they click into the page below its form, tab past the site's
// name to the user name, and sign in.
std::expected<void, std::string> person_signs_in() {
  auto window = testing::run_program({"xdotool", "search", "--onlyvisible", "--name", " - Chromium$", "windowfocus",
                                      "--sync", "%1", "getwindowgeometry", "--shell", "%1"});
  if (!window) return std::unexpected(window.error());
  std::map<std::string, int> geometry;
  std::istringstream lines(*window);
  for (std::string line; std::getline(lines, line);)
    if (auto equals = line.find('='); equals != std::string::npos)
      geometry[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
  const int x = geometry["X"] + 30, y = geometry["Y"] + geometry["HEIGHT"] - 30;
  // Real pointer and key events (no window named), which the browser takes as the person's; a
  // text to type takes the rest of its command line.
  for (const auto& step : std::vector<std::vector<std::string>>{
           {"mousemove", std::to_string(x), std::to_string(y), "click", "1", "sleep", "1", "key", "Tab", "Tab"},
           {"type", "--delay", "30", PrivateWeb::owner},
           {"key", "Tab"},
           {"type", "--delay", "30", PrivateWeb::password},
           {"key", "Return"}}) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), step.begin(), step.end());
    if (auto done = testing::run_program(command); !done) return std::unexpected(done.error());
  }
  return {};
}

// The person, given the browser, types an address into its address bar and goes there.
std::expected<void, std::string> person_goes_to(const std::string& address) {
  auto window = testing::run_program(
      {"xdotool", "search", "--onlyvisible", "--name", " - Chromium$", "windowfocus", "--sync", "%1"});
  if (!window) return std::unexpected(window.error());
  for (const auto& step : std::vector<std::vector<std::string>>{
           {"key", "ctrl+l"}, {"type", "--delay", "30", address}, {"key", "Return"}}) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), step.begin(), step.end());
    if (auto done = testing::run_program(command); !done) return std::unexpected(done.error());
  }
  return {};
}

std::string shop_log(const PrivateWeb& web) {
  std::string text = "The shop answered:\n";
  for (const auto& request : web.shop_requests()) text += request.dump() + "\n";
  return text;
}

std::string tail_of(const fs::path& file) {
  const std::string text = testing::read_file(file);
  return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
}

// The application as the person left it (signed in, the browser on for assistant a1), running
// in the private web with the shop, and one browser session open on its link.
class AssistantBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("DISPLAY"))
      GTEST_SKIP() << "needs a keyring on a session bus and a display: run it through ctest";
    if (auto alone = testing::enter_private_namespaces(); !alone)
      GTEST_SKIP() << "this computer cannot make a private network and mount table for the test ("
                   << alone.error() << "); it runs as root";
    auto web = PrivateWeb::make(scratch_.path());
    ASSERT_TRUE(web) << web.error();
    web_.emplace(std::move(*web));
    auto shop = web_->start_shop();
    ASSERT_TRUE(shop) << shop.error();

    // Made inside the private network, so that the application reaches it there.
    service_ = std::make_unique<standin::Server>();
    accounts_ = std::make_unique<standin::AccountService>(*service_);
    link_ = std::make_unique<standin::LinkService>(*service_);
    switches_ = std::make_unique<standin::BrowserSwitchService>(*service_, std::vector<std::string>{"a1"});
    switches_->set("a1", {.on = true, .this_device = true, .connected = true});
    // What the person's sign-in and browser switch leave behind: a session in the keyring and the
    // assistant chosen in the settings.
    const auto pair = accounts_->issue("p@example.com");
    auto saved = keychain_session_store(system_keychain(std::string(config::bundle_id)))
                     ->save(service_->url(), Tokens{pair.access_token, pair.refresh_token, "dev", unix_now() + 3600});
    ASSERT_TRUE(saved) << saved.error();
    testing::write_file(*data_folder() / "settings.json",
                        dump_compact(Json{{"server", service_->url()}, {"mac_browser_assistant", "a1"}}));

    auto app = spawn_child(ChildCommand{.program = "/bin/sh",
                                        .args = {"-c", "exec \"$0\" >\"$1\" 2>&1", VORN_DESKTOP, app_log_.string()},
                                        .pipe_stdout = false,
                                        .pipe_stderr = false});
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    // The application links up by itself once it has started.
    ASSERT_TRUE(link_->wait_accepted(1) || link_->wait_accepted(1) || link_->wait_accepted(1));
    link_->send_text(R"({"ping":1,"peer":"here"})");
    ASSERT_TRUE(link_->wait_received([](const auto& messages) { return !messages.empty(); }));
    assistant_.emplace(*link_, "s1");
    Json opened = assistant_->open_session();
    ASSERT_EQ(opened["ok"], true) << opened.dump();
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "The application's output:\n" << tail_of(app_log_) << "\n";
    assistant_.reset();
    app_.reset();
    // Whatever a failed run leaves of the application's browser ends with the test.
    for (pid_t pid : testing::processes_naming(profiles_)) ::kill(pid, SIGKILL);
  }

  Assistant& assistant() { return *assistant_; }
  pid_t app_pid() const { return app_ ? app_->pid() : -1; }
  PrivateWeb& web() { return *web_; }
  // The browser's own process: the one of its processes that the application started. Its helpers
  // and anything else naming the profile are started by others, and killing one leaves the browser.
  pid_t browser_process() const {
    for (const auto& [pid, command] : testing::processes_with_command_lines(profiles_.string())) {
      const auto stat = process_stat(pid);
      if (stat && stat->parent == app_pid() && command.find("--type=") == std::string::npos) return pid;
    }
    return -1;
  }

  // The browser goes to the person, who signs in; the assistant takes it back.
  void person_signs_in_meanwhile() {
    Json over = hand_over();
    ASSERT_EQ(over["ok"], true) << over.dump();
    EXPECT_EQ(over["state"], (Json{{"locked", nullptr}, {"handed", true}, {"handed_ever", true}}));

    const auto signed_in = [](const Json& request) {
      return request.value("method", "") == "POST" && request.value("path", "").starts_with("/admin/login/") &&
             request.value("status", 0) == 302;
    };
    // Like a person, they try again when a try did not take: on a busy computer the window may
    // still be settling when the first keys come.
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
      auto typed = person_signs_in();
      ASSERT_TRUE(typed) << typed.error();
      done = web().shop_answered(signed_in, std::chrono::seconds(15));
    }
    ASSERT_TRUE(done) << shop_log(web());
    ASSERT_TRUE(web().shop_answered([](const Json& request) {
      return request.value("method", "") == "GET" && request.value("path", "") == "/admin/" &&
             request.value("status", 0) == 200;
    })) << shop_log(web());

    Json back = assistant().ask("hand_back");
    ASSERT_EQ(back["ok"], true) << back.dump();
    EXPECT_EQ(back["view"]["state"], (Json{{"locked", "handed_back"}, {"handed", false}, {"handed_ever", true}}));
  }

  // The browser goes to the person: its answer.
  Json hand_over() {
    Json over;
    // The window shows a moment after the session opened; until then it cannot come forward.
    for (int i = 0; i < 240; ++i) {
      over = assistant().ask("hand_over");
      if (over.value("code", "") != "front_failed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return over;
  }

  // Closing ends the session and leaves no browser process and no profile behind.
  void close_leaves_nothing() {
    Json closed = assistant().ask("close");
    EXPECT_EQ(closed["ok"], true) << closed.dump();
    EXPECT_EQ(assistant().session_end(), "closed");
    EXPECT_TRUE(no_browser_left(profiles_));
  }

 private:
  testing::TempDir scratch_;
  const fs::path app_log_ = scratch_ / "app.log";
  const fs::path profiles_ = cache_folder().value_or("/nonexistent") / "mac-browser";
  std::optional<PrivateWeb> web_;
  std::unique_ptr<standin::Server> service_;
  std::unique_ptr<standin::AccountService> accounts_;
  std::unique_ptr<standin::LinkService> link_;
  std::unique_ptr<standin::BrowserSwitchService> switches_;
  std::optional<Child> app_;
  std::optional<Assistant> assistant_;
};

TEST_F(AssistantBrowser, OpensASiteByNameTypesButLeavesTheSignInToThePerson) {
  // The name is the system resolver's to look up; the guard lets the public-looking address through.
  Json login = assistant().ask("open", {{"url", web().shop_url("/admin/")}});
  ASSERT_EQ(login["ok"], true) << login.dump();
  EXPECT_EQ(login["status"], 200);
  EXPECT_EQ(login["view"]["url"], web().shop_url("/admin/login/?next=/admin/"));
  EXPECT_EQ(login["view"]["title"], "Log in | Django site admin");

  Json read = assistant().ask("read");
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_TRUE(contains(read["view"]["text"], "Username")) << read.dump();

  Json typed = assistant().ask("type", with(control(read["view"], "username"), {{"text", PrivateWeb::owner}}));
  ASSERT_EQ(typed["ok"], true) << typed.dump();
  EXPECT_EQ(typed["view"]["state"]["locked"], "typed");
  typed = assistant().ask("type", with(control(typed["view"], "password"), {{"text", PrivateWeb::password}}));
  ASSERT_EQ(typed["ok"], true) << typed.dump();
  // On a page typed into, a button that would send the form is not pressed: the send needs the
  // person's approval, nothing leaves and the page stays as it was, typed work included.
  Json clicked = assistant().ask("click", control(typed["view"], "Log in"));
  EXPECT_EQ(clicked["code"], "needs_approval") << clicked.dump();
  for (const auto& request : web().shop_requests()) EXPECT_NE(request.value("method", ""), "POST") << request.dump();
  Json after = assistant().ask("read");
  ASSERT_EQ(after["ok"], true) << after.dump();
  EXPECT_EQ(after["view"]["url"], web().shop_url("/admin/login/?next=/admin/"));
  const auto& fields = after["view"]["elements"];
  EXPECT_TRUE(std::any_of(fields.begin(), fields.end(), [](const Json& record) {
    return record["name"] == "username" && record["value"] == PrivateWeb::owner;
  })) << after.dump();

  person_signs_in_meanwhile();
  close_leaves_nothing();
}

TEST_F(AssistantBrowser, AfterThePersonSignedInAChangeFormLeavesExactlyAsApproved) {
  ASSERT_EQ(assistant().ask("open", {{"url", web().shop_url("/admin/")}})["ok"], true);
  person_signs_in_meanwhile();
  if (HasFatalFailure()) return;

  const std::string change = web().shop_url("/admin/shop/product/1/change/");
  Json form = assistant().ask("open", {{"url", change}});
  ASSERT_EQ(form["ok"], true) << form.dump();
  EXPECT_EQ(form["view"]["title"], "Blue teapot | Change product | Django site admin");
  Json named = assistant().ask("type", with(control(form["view"], "name"), {{"text", "Green teapot"}}));
  ASSERT_EQ(named["ok"], true) << named.dump();
  Json priced = assistant().ask("type", with(control(named["view"], "price"), {{"text", "14.75"}}));
  ASSERT_EQ(priced["ok"], true) << priced.dump();
  const Json save = control(priced["view"], "_save");
  Json record = assistant().ask("submission", save);
  ASSERT_EQ(record["ok"], true) << record.dump();
  Json submission = record["submission"];
  Json approved_fields = Json::array();
  for (const auto& field : submission["fields"]) approved_fields.push_back({field[0], field[1]});
  for (const Json& typed : {Json{"name", "Green teapot"}, Json{"price", "14.75"}, Json{"_save", "Save"}})
    EXPECT_NE(std::find(approved_fields.begin(), approved_fields.end(), typed), approved_fields.end())
        << submission.dump();

  Json sent = assistant().ask("send_approved", {{"approval", {{"id", "approval-1"}, {"proof", "p"}}},
                                                {"kind", "click"},
                                                {"fingerprint", save["fp"]},
                                                {"url", change},
                                                {"submission", submission}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_EQ(sent["sent"], (Json{{"method", "POST"},
                                {"url", change},
                                {"left", true},
                                {"answered", true},
                                {"redirect",
                                 {{"status", 302}, {"to", web().shop_url("/admin/shop/product/")}, {"followed", true}}}}));
  EXPECT_TRUE(contains(sent["view"]["text"], "Green teapot")) << sent.dump();

  std::vector<Json> posts;
  for (const auto& request : web().shop_requests())
    if (request.value("method", "") == "POST" && request.value("path", "") == "/admin/shop/product/1/change/")
      posts.push_back(request);
  ASSERT_EQ(posts.size(), 1u) << shop_log(web());
  EXPECT_EQ(posts[0]["fields"], approved_fields);
  EXPECT_EQ(posts[0]["status"], 302);

  close_leaves_nothing();
}

// The guard's mark through the real guard and browser. A page's fetch and XHR whose headers are
// too large for the guard get the guard's own 431, and read no mark on it. Its site keeps every
// connection and answers any later request on one with a forged answer bearing a mark: the
// browser reads only first answers, and each request of the page came to the site on a connection
// of its own, so none reached it unjudged (the large ones not at all).
TEST_F(AssistantBrowser, NoMarkReachesAPageThroughTheGuard) {
  Json opened = assistant().ask("open", {{"url", web().shop_url("/kept-connection/")}});
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["view"]["title"], "Kept") << opened.dump();
  Json read;
  EXPECT_TRUE(testing::eventually([&] {
    read = assistant().ask("read");
    return contains(read["view"]["text"], "done");
  }, std::chrono::seconds(90))) << read.dump();
  const std::string first = "200 null first | ";
  EXPECT_TRUE(contains(read["view"]["text"], "done | " + first + first + first + first + "431 null - | 431 null -"))
      << read.dump();
  std::set<int> ports;
  std::set<std::string> paths;
  std::size_t kept = 0;
  for (const auto& request : web().shop_requests())
    if (request.value("path", "").starts_with("/kept-connection/")) {
      ++kept;
      ports.insert(request.value("port", 0));
      paths.insert(request.value("path", ""));
    }
  EXPECT_EQ(ports.size(), kept) << shop_log(web());
  for (const char* call : {"/kept-connection/", "/kept-connection/call?0", "/kept-connection/call?3"})
    EXPECT_TRUE(paths.contains(call)) << call << "\n" << shop_log(web());
  close_leaves_nothing();
}

// A connection to the guard asking for a tunnel to `host` (or sending `head`), held open: a page's request.
int ask_guard_for(std::uint16_t port, const std::string& host, std::string head = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ADD_FAILURE() << "the guard took no connection";
  if (head.empty()) head = "CONNECT " + host + ":443 HTTP/1.1\r\nHost: " + host + ":443\r\n\r\n";
  if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) ADD_FAILURE();
  return fd;
}

// The same, with names looked up by a name server of the test's own that may answer slowly or
// never, as on a mobile link or a hotel's network.
class AssistantBrowserNames : public AssistantBrowser {
 protected:
  void SetUp() override {
    AssistantBrowser::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    names_.emplace();
    ASSERT_TRUE(names_->listening());
    auto own = web().use_own_name_server();
    ASSERT_TRUE(own) << own.error();
  }
  testing::TestNameServer& names() { return *names_; }

  // The guard's port, as this test's application gave it to its browser. Only a descendant of the
  // application counts: the browser of an earlier test may still be dying, and other runs on the
  // machine have browsers of their own whose ports mean nothing in this test's network.
  std::uint16_t guard_port() {
    for (int i = 0; i < 400; ++i) {
      for (const auto& [pid, line] : testing::processes_with_command_lines("--proxy-server=http://127.0.0.1:")) {
        if (!testing::descends_from(pid, app_pid())) continue;
        auto at = line.find("--proxy-server=http://127.0.0.1:");
        return static_cast<std::uint16_t>(std::atoi(line.c_str() + at + 32));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no browser with the guard as its proxy";
    return 0;
  }

  // Connections to the guard, held open, for `count` names that never answer, each once its name
  // was asked for: a page's requests to dead third parties.
  std::vector<int> pending_dead_names(int count, const std::function<std::string(int)>& name) {
    const std::uint16_t port = guard_port();
    std::vector<int> pending;
    for (int i = 0; i < count; ++i) {
      names().set(name(i), {"", {}, true});
      pending.push_back(ask_guard_for(port, name(i)));
    }
    for (int i = 0; i < count; ++i)
      for (int tries = 0; tries < 2000 && names().asked(name(i)) == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pending;
  }

 private:
  std::optional<testing::TestNameServer> names_;
};

TEST_F(AssistantBrowserNames, ANameThatTakesSecondsToResolveOpens) {
  names().set(PrivateWeb::shop_host, {PrivateWeb::shop_address, std::chrono::seconds(5)});
  const auto asked = std::chrono::steady_clock::now();
  Json login = assistant().ask("open", {{"url", web().shop_url("/admin/")}});
  ASSERT_EQ(login["ok"], true) << login.dump() << "\n" << shop_log(web());
  EXPECT_EQ(login["status"], 200);
  EXPECT_EQ(login["view"]["title"], "Log in | Django site admin");
  std::cout << "a name answered after 5 s opened in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
            << " ms\n";
  close_leaves_nothing();
}

TEST_F(AssistantBrowserNames, NamesThatNeverResolveHoldNothingElse) {
  names().set(PrivateWeb::shop_host, {PrivateWeb::shop_address});
  // A page of pictures from 32 hosts whose names never resolve.
  std::vector<int> pending = pending_dead_names(32, [](int i) { return "picture" + std::to_string(i) + ".example"; });

  const auto asked = std::chrono::steady_clock::now();
  Json opened = assistant().ask("open", {{"url", web().shop_url("/admin/login/")}});
  EXPECT_GT(names().asked(PrivateWeb::shop_host), 0);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["view"]["title"], "Log in | Django site admin");
  std::cout << "with 32 dead names pending, a good name opened in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  const auto closing = std::chrono::steady_clock::now();
  close_leaves_nothing();
  std::cout << "and the session closed in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing).count()
            << " ms\n";
  for (int fd : pending) ::close(fd);
}

TEST_F(AssistantBrowserNames, ANetworkChangeIsFollowedWhileALookupHangs) {
  // The first network's name server never answers the shop's name or the page's; the second's
  // answers the shop's at once.
  testing::TestNameServer second("127.0.0.2");
  ASSERT_TRUE(second.listening());
  names().set(PrivateWeb::shop_host, {"", {}, true});
  names().set("hanging.example", {"", {}, true});
  second.set(PrivateWeb::shop_host, {PrivateWeb::shop_address});
  const int hanging = ask_guard_for(guard_port(), "hanging.example");
  for (int tries = 0; tries < 2000 && names().asked("hanging.example") == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(names().asked("hanging.example"), 0);

  web().change_name_server("127.0.0.2");
  const auto asked = std::chrono::steady_clock::now();
  Json opened = assistant().ask("open", {{"url", web().shop_url("/admin/login/")}});
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["view"]["title"], "Log in | Django site admin");
  EXPECT_EQ(names().asked(PrivateWeb::shop_host), 0);
  // The name went to the new name server at once (a lookup held by the old one would wait 15 s
  // and fail).
  const auto reached = second.first_asked(PrivateWeb::shop_host);
  ASSERT_TRUE(reached);
  EXPECT_LT(*reached - asked, std::chrono::seconds(2));
  std::cout << "after the change of network, the new name server was asked in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(*reached - asked).count()
            << " ms and the site opened in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms\n";
  close_leaves_nothing();
  ::close(hanging);
}

// A page leaning on third parties whose names never answer (script calls, pictures, or its
// worker's calls): its own requests wait, and the next site's page, its pictures and its worker go
// on as if nothing were pending.
struct DeadThirdParties {
  const char* what;
  const char* query;
  const char* name;  // of the n-th dead name
  int count;
};
class AssistantBrowserDeadNames : public AssistantBrowserNames,
                                  public ::testing::WithParamInterface<DeadThirdParties> {};

TEST_P(AssistantBrowserDeadNames, HoldBackOnlyTheirOwnPage) {
  const DeadThirdParties& page = GetParam();
  names().set(PrivateWeb::shop_host, {PrivateWeb::shop_address});
  const auto dead_name = [&](int n) { return std::string(page.name) + std::to_string(n) + ".dead.example"; };
  for (int n = 0; n < page.count; ++n) names().set(dead_name(n), {"", {}, true});
  Json leaning = assistant().ask("open", {{"url", web().shop_url(std::string("/third-parties/?") + page.query)}});
  ASSERT_EQ(leaning["ok"], true) << leaning.dump();
  // Its dead names are being asked for when the next site is opened.
  ASSERT_TRUE(testing::eventually([&] { return names().asked(dead_name(0)) > 0; }));

  const auto asked = std::chrono::steady_clock::now();
  Json opened = assistant().ask("open", {{"url", web().shop_url("/good-page/")}});
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["view"]["title"], "Good page");
  const bool reached = web().shop_answered([](const Json& request) { return request.value("path", "") == "/worker-reached/"; });
  const auto worker_took = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(reached) << shop_log(web());
  int pictures = 0;
  for (const auto& request : web().shop_requests())
    pictures += request.value("path", "").starts_with("/picture/") && request.value("status", 0) == 200;
  EXPECT_EQ(pictures, 3) << shop_log(web());
  // Held behind a dead name, the open or the worker waits out at least one whole lookup (15 s); on
  // their own they take well under a second, and a busy machine stretches that by a few seconds at most.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_LT(worker_took, std::chrono::seconds(10));
  std::cout << "after a page with " << page.count << " " << page.what << " from dead names, a good page opened in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms and its worker reached its site in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(worker_took).count() << " ms\n";
  Json read = assistant().ask("read");
  EXPECT_EQ(read["ok"], true) << read.dump();
  // A worker's page is left within a lookup's limit of its first call, so only its own places'
  // names were ever looked up: the calls the browser pauses after the page was left (it goes on
  // pausing a gone worker's calls for a while) are not judged on the next page's places.
  if (std::string_view(page.query).starts_with("worker_")) {
    int dead_names_asked = 0;
    for (int n = 0; n < page.count; ++n) dead_names_asked += names().asked(dead_name(n)) > 0;
    EXPECT_LE(dead_names_asked, static_cast<int>(engine::page_check_limit));
  }
  close_leaves_nothing();
}

INSTANTIATE_TEST_SUITE_P(Pages, AssistantBrowserDeadNames,
                         ::testing::Values(DeadThirdParties{"script calls", "fetches=100", "api", 100},
                                           DeadThirdParties{"pictures", "pictures=1000", "pic", 1000}),
                         [](const auto& info) { return std::string(info.param.name) == "api" ? "Fetches" : "Pictures"; });
INSTANTIATE_TEST_SUITE_P(Workers, AssistantBrowserDeadNames,
                         ::testing::Values(DeadThirdParties{"worker calls", "worker_fetches=100", "worker", 100},
                                           DeadThirdParties{"worker calls", "worker_fetches=1000", "worker", 1000}),
                         [](const auto& info) { return "Fetches" + std::to_string(info.param.count); });

// What the guard answers a plain http request for `host`, up to the end of its first line.
std::string guard_answer_for(std::uint16_t port, const std::string& host) {
  int fd = ask_guard_for(port, host, "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  timeval patience{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; answer.size() < 65536 && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

// A page whose script calls 1,000 sites whose names never answer, giving each call up after a
// second: as each call is given up the next one is checked, and the names of the given-up ones
// must not stay counted meanwhile, or together they would fill the count of names being looked up
// for every site of the computer.
TEST_F(AssistantBrowserNames, GivenUpCallsOfAPageLeaveOtherSitesTheirNames) {
  names().set(PrivateWeb::shop_host, {PrivateWeb::shop_address});
  const auto dead_name = [](int n) { return "gone" + std::to_string(n) + ".example"; };
  for (int n = 0; n < 1000; ++n) names().set(dead_name(n), {"", {}, true});
  Json leaning = assistant().ask(
      "open", {{"url", web().shop_url("/third-parties/?fetches=1000&host=gone%7Bn%7D.example&abandon_ms=1000")}});
  ASSERT_EQ(leaning["ok"], true) << leaning.dump();
  ASSERT_TRUE(testing::eventually([&] { return names().asked(dead_name(0)) > 0; }));

  // Longer than a dead name is held (15 s) after the count could first have filled.
  const std::uint16_t port = guard_port();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int asked = 0, refused = 0;
  for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
    const std::string good = "good" + std::to_string(n) + ".github.io";
    names().set(good, {PrivateWeb::shop_address});
    const std::string answer = guard_answer_for(port, good);
    ++asked;
    if (answer.find("host does not resolve") != std::string::npos) {
      ++refused;
      ADD_FAILURE() << good << " was refused while the page's calls were given up, after " << names().asked(dead_name(999))
                    << " asks for the last dead name";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::cout << "while a page gave up its calls to 1,000 dead names, " << refused << " of " << asked
            << " good names of another site were refused\n";
  close_leaves_nothing();
}

// Each name under a hosting suffix is a site of its own: 40 of them that never answer, pending at
// once, leave another such site its name.
TEST_F(AssistantBrowserNames, DeadSitesUnderAHostingSuffixLeaveAnotherItsName) {
  names().set("shop.github.io", {PrivateWeb::shop_address});
  std::vector<int> pending = pending_dead_names(40, [](int i) { return "dead" + std::to_string(i) + ".github.io"; });

  const auto asked = std::chrono::steady_clock::now();
  Json opened = assistant().ask("open", {{"url", "http://shop.github.io/good-page/"}});
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["view"]["title"], "Good page");
  std::cout << "with 40 dead github.io sites pending, another opened in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  close_leaves_nothing();
  for (int fd : pending) ::close(fd);
}

// A page that sends its own tab to names that never answer, each a site of its own or all of one
// site, each navigation cutting the one before it short, from a click or from its load by a loop or
// a timer; alone, or with a worker calling 1,000 more and pictures from dead names. Its own open
// answers it once it showed, whatever it does next. The navigations it gave up hold nothing, so
// the next site opens within the usual bound and reads as ever.
struct SelfNavigation {
  const char* name;
  int count;
  int interval_ms;
  int worker_fetches;
  const char* host = "nav{n}.example";  // of the n-th navigation
  const char* start = "click";          // or at load: "loop" (each step schedules the next), "timer" (an interval)
  int pictures = 0;                     // from names that never answer, shown beside it
};
class AssistantBrowserSelfNavigation : public AssistantBrowserNames,
                                       public ::testing::WithParamInterface<SelfNavigation> {};

TEST_P(AssistantBrowserSelfNavigation, LeavesTheNextOpenAlone) {
  const SelfNavigation& page = GetParam();
  names().set(PrivateWeb::shop_host, {PrivateWeb::shop_address});
  // The name pattern with its "{n}" given.
  const auto numbered = [&](std::string_view n) {
    std::string name = page.host;
    return name.replace(name.find("{n}"), 3, n);
  };
  const auto dead_name = [&](int n) { return numbered(std::to_string(n)); };
  for (int n = 0; n < page.count; ++n) names().set(dead_name(n), {"", {}, true});
  for (int n = 0; n < page.worker_fetches; ++n) names().set("worker" + std::to_string(n) + ".dead.example", {"", {}, true});
  for (int n = 0; n < page.pictures; ++n) names().set("pic" + std::to_string(n) + ".dead.example", {"", {}, true});
  const bool by_click = std::string_view(page.start) == "click";
  const auto leaving_asked = std::chrono::steady_clock::now();
  Json leaving = assistant().ask(
      "open", {{"url", web().shop_url("/self-navigation/?count=" + std::to_string(page.count) + "&interval_ms=" +
                                      std::to_string(page.interval_ms) +
                                      "&worker_fetches=" + std::to_string(page.worker_fetches) +
                                      "&pictures=" + std::to_string(page.pictures) + "&start=" + page.start +
                                      "&host=" + numbered("%7Bn%7D"))}});
  // The page showed, whatever it does from its load: the open answers it. The click's answer is
  // the page's business; only what it leaves behind is looked at.
  const auto clicked = std::chrono::steady_clock::now();
  const auto leaving_took = clicked - leaving_asked;
  ASSERT_EQ(leaving["ok"], true) << leaving.dump();
  EXPECT_EQ(leaving["status"], 200) << leaving.dump();
  EXPECT_EQ(leaving["view"]["title"], "Moving on") << leaving.dump();
  // A page leaving at load is answered as it shows; one waiting for dead pictures loads only when
  // their lookups give up (15 s).
  if (!by_click) { EXPECT_LT(leaving_took, std::chrono::seconds(15)); }
  if (by_click) assistant().ask("click", control(leaving["view"], "Leave"));
  // The page has sent its tab to its last name when the next site is opened (a page whose tab a
  // refusal took first says nothing: the wait only shapes the case).
  const auto sending_limit = clicked + std::chrono::seconds(page.count * page.interval_ms / 1000 + 60);
  bool sent_all = false;
  while (!sent_all && std::chrono::steady_clock::now() < sending_limit) {
    assistant().keep_link();
    sent_all = web().shop_answered(
        [](const Json& request) { return request.value("path", "") == "/self-navigation-done/"; },
        std::chrono::seconds(10));
  }

  const auto asked = std::chrono::steady_clock::now();
  Json opened = assistant().ask("open", {{"url", web().shop_url("/good-page/")}});
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["status"], 200) << opened.dump();
  EXPECT_EQ(opened["view"]["title"], "Good page");
  const auto reading = std::chrono::steady_clock::now();
  Json read = assistant().ask("read");
  const auto read_took = std::chrono::steady_clock::now() - reading;
  EXPECT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["view"]["title"], "Good page") << read.dump();
  // Held behind the page's navigations, an answer waits out at least one whole lookup (15 s); the
  // bound only catches that.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_LT(read_took, std::chrono::seconds(15));
  const auto ms = [](auto length) { return std::chrono::duration_cast<std::chrono::milliseconds>(length).count(); };
  std::cout << "a page sending itself (from " << page.start << ") to " << page.count << " dead names every "
            << page.interval_ms << " ms" << (page.worker_fetches ? " beside a worker's dead calls" : "")
            << (page.pictures ? " and dead pictures" : "") << " opened in " << ms(leaving_took) << " ms"
            << (sent_all ? " (all sent in " : " (cut short after ")
            << ms(asked - clicked) << " ms): a good page opened in " << ms(took) << " ms and read in " << ms(read_took)
            << " ms\n";
  close_leaves_nothing();
}

INSTANTIATE_TEST_SUITE_P(Shapes, AssistantBrowserSelfNavigation,
                         ::testing::Values(SelfNavigation{"To40NamesEvery100ms", 40, 100, 0},
                                           SelfNavigation{"To40NamesEvery25ms", 40, 25, 0},
                                           SelfNavigation{"To40NamesOfOneSiteEvery25ms", 40, 25, 0, "nav{n}.one.example"},
                                           SelfNavigation{"To40NamesEvery25msBesideAWorker", 40, 25, 1000},
                                           SelfNavigation{"ByTimerTo40NamesEvery25ms", 40, 25, 0, "nav{n}.example", "timer"},
                                           SelfNavigation{"ByLoopTo40NamesOfOneSiteEvery25ms", 40, 25, 0,
                                                          "nav{n}.one.example", "loop"},
                                           SelfNavigation{"To40NamesEvery25msBesideAWorkerAndDeadPictures", 40, 25, 1000,
                                                          "nav{n}.example", "click", 100},
                                           SelfNavigation{"ByLoopTo40NamesEvery25msBesideAWorkerAndDeadPictures", 40, 25,
                                                          1000, "nav{n}.example", "loop", 100}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Floods, AssistantBrowserSelfNavigation,
                         ::testing::Values(SelfNavigation{"To1500NamesOfOneSiteEvery25ms", 1500, 25, 0, "nav{n}.flood.example"},
                                           SelfNavigation{"To1500SitesEvery25ms", 1500, 25, 0},
                                           SelfNavigation{"To1500SitesEvery25msBesideAWorker", 1500, 25, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The browser's own process ends (killed, or exiting by itself as a flooded one does) while its
// page sends the tab to dead names: every operation answers at once that the browser is gone, the
// session ends, and a new session's browser opens the next site.
TEST_F(AssistantBrowserNames, ABrowserThatEndsMidFloodLeavesAnswersAndANewSession) {
  names().set(PrivateWeb::shop_host, {PrivateWeb::shop_address});
  for (int n = 0; n < 1500; ++n) names().set("nav" + std::to_string(n) + ".example", {"", {}, true});
  Json leaving = assistant().ask("open", {{"url", web().shop_url("/self-navigation/?count=1500&interval_ms=25")}});
  ASSERT_EQ(leaving["ok"], true) << leaving.dump();
  assistant().ask("click", control(leaving["view"], "Leave"));
  // Few of its navigations get as far as a lookup, and on a busy machine the first that does may
  // come minutes later (its last navigation's at the latest): any one shows the flood is on. The
  // service keeps the link meanwhile, which the application drops after a silent minute, browser
  // and all.
  const auto flooding = [&] {
    for (const auto& name : names().names_asked())
      if (name.starts_with("nav")) return true;
    return false;
  };
  bool flood_on = false;
  while (!flood_on && browser_process() > 0) {
    assistant().keep_link();
    flood_on = testing::eventually(flooding, std::chrono::seconds(10));
  }
  ASSERT_TRUE(flood_on) << "the browser ended before any navigation of its page reached a lookup";
  const pid_t browser = browser_process();
  ASSERT_GT(browser, 0);
  ASSERT_EQ(::kill(browser, SIGKILL), 0);

  const auto ms = [](auto length) { return std::chrono::duration_cast<std::chrono::milliseconds>(length).count(); };
  const auto asked = std::chrono::steady_clock::now();
  Json opened = assistant().ask("open", {{"url", web().shop_url("/good-page/")}});
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_NE(opened["ok"], true) << opened.dump();
  EXPECT_FALSE(opened.contains("no_answer")) << opened.dump();
  EXPECT_TRUE(testing::eventually([&] { return assistant().session_end() == "chrome_gone"; }))
      << assistant().session_end();
  Json again = assistant().open_next_session();
  ASSERT_EQ(again["ok"], true) << again.dump();
  const auto reopening = std::chrono::steady_clock::now();
  Json good = assistant().ask("open", {{"url", web().shop_url("/good-page/")}});
  const auto reopen_took = std::chrono::steady_clock::now() - reopening;
  ASSERT_EQ(good["ok"], true) << good.dump();
  EXPECT_EQ(good["view"]["title"], "Good page");
  std::cout << "with the browser gone mid-flood, the next open answered " << opened.value("code", Json()).dump()
            << " in " << ms(took) << " ms; a new session's open took " << ms(reopen_took) << " ms\n";
  close_leaves_nothing();
}

// An http site that takes no connection, by address and by name (for which the browser also tries
// https first), in whatever spelling the browser rewrites before asking the guard: a load failure
// every time, whatever the guard refused last.
TEST_F(AssistantBrowserNames, ASiteThatCannotBeReachedIsALoadFailureEveryTime) {
  // The name resolves, but nothing at the address takes a connection.
  const std::string gone = "23.45.67.90";
  ASSERT_TRUE(testing::run_program({"ip", "route", "add", "unreachable", gone + "/32"}));
  names().set("gone.example", {gone});
  const std::vector<std::string> addresses = {
      "http://" + gone + "/", "http://gone.example/",
      // As the browser rewrites them: the name lower-cased, the number read as the address it
      // spells (hexadecimal, octal), the trailing dot dropped.
      "http://Gone.EXAMPLE/", "http://0x172d435a/", "http://23.45.67.0132/", "http://" + gone + "./"};
  for (int round = 0; round < 5; ++round)
    for (const std::string& url : addresses) {
      Json opened = assistant().ask("open", {{"url", url}});
      EXPECT_EQ(opened["code"], "load_failed") << url << " in round " << round << ": " << opened.dump();
      EXPECT_EQ(opened["detail"], "net::ERR_CONNECTION_FAILED") << url << " in round " << round << ": " << opened.dump();
    }
  close_leaves_nothing();
}

// A site whose page sends its tab on to a place the guard cannot reach or refuses: by a redirect to
// a name or an address that takes no connection, by a redirect to a name on a private network, or
// by a meta refresh. The guard's own short page is never the site's answer, and a refusal names
// the place refused and why. A page whose own document loaded before it sent itself on at once to a
// name that does not resolve is the open's answer, as it stays.
TEST_F(AssistantBrowserNames, APageSentOnToAPlaceThatCannotBeReachedIsNeverOpened) {
  const std::string gone = "23.45.67.90";
  ASSERT_TRUE(testing::run_program({"ip", "route", "add", "unreachable", gone + "/32"}));
  names().set(PrivateWeb::shop_host, {PrivateWeb::shop_address});
  names().set("gone.example", {gone});
  names().set("inside.example", {"10.1.2.3"});
  struct SentOn {
    std::string path;
    std::string code;  // empty for the page itself
    Json members;      // the answer's members beside its code
  };
  const Json unreachable{{"detail", "net::ERR_CONNECTION_FAILED"}};
  const std::vector<SentOn> table = {
      {"/redirect/?to=http://gone.example/", "load_failed", unreachable},
      {"/redirect/?to=http://" + gone + "/", "load_failed", unreachable},
      {"/redirect/?to=http://inside.example/", "address_refused", {{"target", "inside.example:80"}, {"why", "private_address"}}},
      {"/refresh/?to=http://gone.example/", "load_failed", unreachable},
      {"/script/?to=http://dead.example/", "", {{"ok", true}, {"status", 200}}},
      {"/refresh/?to=http://dead.example/", "", {{"ok", true}, {"status", 200}}},
  };
  for (int round = 0; round < 3; ++round)
    for (const SentOn& row : table) {
      Json opened = assistant().ask("open", {{"url", web().shop_url(row.path)}});
      if (row.code.empty())
        EXPECT_EQ(opened["view"]["title"], "Moving") << row.path << " in round " << round << ": " << opened.dump();
      else
        EXPECT_EQ(opened["code"], row.code) << row.path << " in round " << round << ": " << opened.dump();
      for (const auto& [member, value] : row.members.items())
        EXPECT_EQ(opened[member], value) << row.path << " in round " << round << ": " << opened.dump();
    }
  // The site itself still opens.
  Json good = assistant().ask("open", {{"url", web().shop_url("/good-page/")}});
  EXPECT_EQ(good["ok"], true) << good.dump();
  close_leaves_nothing();
}

// Every way a page reaches a site that takes no connection (a redirect, a refresh at once or two
// seconds later, its script at load or 300 ms after, a click on a link or on a link to a new tab,
// the address the person typed while they had the browser): no answer ever gives the guard's own
// page as the site's, every operation that reads it afterwards answers the load failure (going
// back may leave it for the page before), and the next site opens with its status.
TEST_F(AssistantBrowserNames, AnUnreachablePlaceIsNeverReadAsAPageWhateverReadsIt) {
  const std::string gone = "23.45.67.90";
  ASSERT_TRUE(testing::run_program({"ip", "route", "add", "unreachable", gone + "/32"}));
  names().set(PrivateWeb::shop_host, {PrivateWeb::shop_address});
  names().set("gone.example", {gone});
  names().set("typed.gone.example", {gone});
  const std::string to = "http://gone.example/";
  enum class Then { nothing, click, person_types };
  struct Way {
    std::string path;  // opened first
    Then then = Then::nothing;
    std::string to = "http://gone.example/";
  };
  const std::vector<Way> ways = {
      {"/redirect/?to=" + to},
      {"/refresh/?to=" + to},
      {"/refresh/?after=2&to=" + to},
      {"/script/?to=" + to},
      {"/script/?after_ms=300&to=" + to},
      {"/link/?to=" + to, Then::click},
      {"/link/?blank=1&to=" + to, Then::click},
      {"/good-page/", Then::person_types, "http://typed.gone.example/"},
  };
  const auto never_ok_with_the_guards_page = [](Json answer, const Way& way, const std::string& what) {
    if (answer["ok"] != true) return;
    EXPECT_NE(answer["view"]["url"], way.to) << what << ": " << answer.dump();
    EXPECT_FALSE(contains(answer["view"]["text"], "couldn't connect")) << what << ": " << answer.dump();
  };
  // A reading the page's own navigation cut short says so; it is no page either.
  const auto cut_short = [](const Json& answer) {
    return answer.value("code", "") == "action_failed" && answer.value("detail", "") == "snapshot";
  };
  const auto never_the_guards_page = [&](Json answer, const Way& way, const std::string& what) {
    never_ok_with_the_guards_page(answer, way, what);
    if (answer["ok"] == true || cut_short(answer)) return;
    // The browser tries https first for a typed name: its fallback to http, when it comes after
    // the hand-back, is refused by the lock, and the refusal is the answer.
    if (way.then == Then::person_types && answer["code"] == "address_refused") {
      EXPECT_EQ(answer["target"], "typed.gone.example:80") << what << ": " << answer.dump();
      EXPECT_EQ(answer["why"], "locked") << what << ": " << answer.dump();
      return;
    }
    EXPECT_EQ(answer["code"], "load_failed") << what << ": " << answer.dump();
    EXPECT_EQ(answer["detail"], "net::ERR_CONNECTION_FAILED") << what << ": " << answer.dump();
  };
  for (const Way& way : ways) {
    const std::string what = way.then == Then::person_types ? "the person's typed " + way.to : way.path;
    Json opened = assistant().ask_in_turn("open", {{"url", web().shop_url(way.path)}});
    if (way.then == Then::click) {
      ASSERT_EQ(opened["ok"], true) << what << ": " << opened.dump();
      opened = assistant().ask_in_turn("click", control(opened["view"], "Go"));
    }
    if (way.then == Then::person_types) {
      ASSERT_EQ(opened["ok"], true) << what << ": " << opened.dump();
      Json over = hand_over();
      ASSERT_EQ(over["ok"], true) << over.dump();
      // Their browser asks for the name; what it met shows a moment later. Like a person, they
      // type the address again when a try did not take.
      bool asked = false;
      for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
        auto went = person_goes_to(way.to);
        ASSERT_TRUE(went) << went.error();
        asked = testing::eventually([&] { return names().asked("typed.gone.example") > 0; }, std::chrono::seconds(30));
        if (!asked)
          std::cout << "the person's try " << attempt + 1 << " to go to " << way.to << " did not take; names asked: "
                    << Json(names().names_asked()).dump() << "\n";
      }
      ASSERT_TRUE(asked) << "names asked: " << Json(names().names_asked()).dump();
      // Handing back reads the page too.
      opened = assistant().ask("hand_back");
      EXPECT_EQ(opened["ok"], true) << what << ": " << opened.dump();
      never_ok_with_the_guards_page(opened, way, what + ", handed back");
    } else {
      never_the_guards_page(opened, way, what);
    }
    // A page that moves on later is read as itself until then.
    Json read;
    for (int i = 0; i < 60 && ((read = assistant().ask("read"))["ok"] == true || cut_short(read)); ++i) {
      never_the_guards_page(read, way, what + ", then read");
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    never_the_guards_page(read, way, what + ", then read");
    EXPECT_NE(read["ok"], true) << what << ": " << read.dump();
    for (const auto& [op, fields] : std::vector<std::pair<std::string, Json>>{
             {"click", {{"ref", 1}, {"fp", "a|||||"}}}, {"screenshot", Json::object()}}) {
      Json answer = assistant().ask_in_turn(op, fields);
      EXPECT_NE(answer["ok"], true) << what << ", then " << op << ": " << answer.dump();
      never_the_guards_page(answer, way, what + ", then " + op);
    }
    // Going back leaves the failure for whatever came before it; never to the guard's page.
    never_ok_with_the_guards_page(assistant().ask_in_turn("back"), way, what + ", then back");
    Json good = assistant().ask_in_turn("open", {{"url", web().shop_url("/good-page/")}});
    EXPECT_EQ(good["ok"], true) << what << ": " << good.dump();
    EXPECT_EQ(good["status"], 200) << what << ": " << good.dump();
  }
  close_leaves_nothing();
}

// A click on a link in its own tab answers what became of it within the click's bound: the site's
// page, or the place the browser could not load (a name that does not exist, one whose name
// server never answers and which the guard gives up on), never a wait of the click's own running out.
TEST_F(AssistantBrowserNames, AClickOnALinkAnswersWhatBecameOfIt) {
  names().set(PrivateWeb::shop_host, {PrivateWeb::shop_address});
  names().set("silent.example", {"", {}, true});
  struct Link {
    const char* name;
    std::string to;
    const char* code;  // "" for the page
  };
  const std::vector<Link> links = {
      {"the site's page", web().shop_url("/good-page/"), ""},
      {"a name that does not exist", "http://nowhere.example/", "load_failed"},
      {"a name that never answers", "http://silent.example/", "load_failed"},
  };
  const auto ms = [](auto length) { return std::chrono::duration_cast<std::chrono::milliseconds>(length).count(); };
  for (int round = 0; round < 2; ++round)
    for (const Link& link : links) {
      const std::string what = std::string(link.name) + " in round " + std::to_string(round);
      Json page = assistant().ask_in_turn("open", {{"url", web().shop_url("/link/?to=" + link.to)}});
      ASSERT_EQ(page["ok"], true) << what << ": " << page.dump();
      const auto asked = std::chrono::steady_clock::now();
      Json clicked = assistant().ask_in_turn("click", control(page["view"], "Go"));
      const auto took = std::chrono::steady_clock::now() - asked;
      std::cout << what << ": " << clicked.value("code", "ok") << " " << clicked.value("detail", Json()).dump()
                << " in " << ms(took) << " ms\n";
      if (!*link.code) {
        EXPECT_EQ(clicked["ok"], true) << what << ": " << clicked.dump();
        EXPECT_EQ(clicked["view"]["title"], "Good page") << what << ": " << clicked.dump();
        continue;
      }
      EXPECT_EQ(clicked["code"], link.code) << what << ": " << clicked.dump();
      EXPECT_EQ(clicked["detail"], "net::ERR_NAME_NOT_RESOLVED") << what << ": " << clicked.dump();
      // The guard's giving up is in the answer's notes, and the page the link was on stays.
      EXPECT_NE(clicked["notes"].dump().find("\"no_answer\""), std::string::npos) << what << ": " << clicked.dump();
      Json read = assistant().ask("read");
      EXPECT_EQ(read["view"]["title"], "Links") << what << ": " << read.dump();
    }
  close_leaves_nothing();
}

// Django's "Save and continue editing" with a file: the button the person approved goes with the
// upload, so Django keeps editing the same record instead of doing a plain save or a copy.
TEST_F(AssistantBrowser, AnUploadIsSentWithTheApprovedButtonAndDjangoKeepsTheRecord) {
  ASSERT_EQ(assistant().ask("open", {{"url", web().shop_url("/admin/")}})["ok"], true);
  person_signs_in_meanwhile();
  if (HasFatalFailure()) return;

  const std::string change = web().shop_url("/admin/shop/leaflet/1/change/");
  Json form = assistant().ask("open", {{"url", change}});
  ASSERT_EQ(form["ok"], true) << form.dump();
  Json titled = assistant().ask("type", with(control(form["view"], "title"), {{"text", "Summer offers"}}));
  ASSERT_EQ(titled["ok"], true) << titled.dump();
  const Json keep_editing = control(titled["view"], "_continue");
  Json record = assistant().ask("submission", keep_editing);
  ASSERT_EQ(record["ok"], true) << record.dump();
  const std::string file = "Two teapots for one.\n";
  Json sent = assistant().ask("send_approved", {{"approval", {{"id", "approval-1"}, {"proof", "p"}}},
                                                {"kind", "upload"},
                                                {"fingerprint", keep_editing["fp"]},
                                                {"url", change},
                                                {"submission", record["submission"]},
                                                {"upload", {{"field", "file"}, {"name", "offers.txt"},
                                                            {"bytes", file.size()}, {"sha256", sha256_hex(file)}}}},
                                  file);
  ASSERT_EQ(sent["ok"], true) << sent.dump() << shop_log(web());
  EXPECT_EQ(sent["sent"]["redirect"], (Json{{"status", 302}, {"to", change}, {"followed", true}})) << sent.dump();
  EXPECT_TRUE(contains(sent["view"]["text"], "leaflets/offers.txt")) << sent.dump();

  std::vector<Json> posts;
  for (const auto& request : web().shop_requests())
    if (request.value("method", "") == "POST" && request.value("path", "") == "/admin/shop/leaflet/1/change/")
      posts.push_back(request);
  ASSERT_EQ(posts.size(), 1u) << shop_log(web());
  EXPECT_EQ(posts[0]["files"], (Json::array({Json::array({"file", "offers.txt"})})));
  const Json& fields = posts[0]["fields"];
  EXPECT_NE(std::find(fields.begin(), fields.end(), Json::array({"_continue", "Save and continue editing"})), fields.end())
      << shop_log(web());
  EXPECT_NE(std::find(fields.begin(), fields.end(), Json::array({"title", "Summer offers"})), fields.end());
  // Still one leaflet: the record was kept, not copied.
  Json list = assistant().ask("open", {{"url", web().shop_url("/admin/shop/leaflet/")}});
  EXPECT_TRUE(contains(list["view"]["text"], "1 leaflet")) << list.dump();

  close_leaves_nothing();
}

}  // namespace
}  // namespace vorn
