#pragma once
// A running link whose host launches Chromium, and the service stand-in's side of its request
// streams: answers, lines and the stream's end.
#include "browserhost/browser_slot.hpp"
#include "maclink/app_link_host.hpp"
#include "maclink/browser_session.hpp"
#include "maclink/link_app_fixture.hpp"
#include "support/chromium.hpp"

#include <dirent.h>
#include <signal.h>

#include <fstream>

namespace vorn::testing {

class BrowserSessions : public LinkApp {
 protected:
  // A running link whose host launches the test browser.
  AppLinkHost& start() {
    sign_in();
    refresh();
    EXPECT_TRUE(link_.wait_accepted(1));
    wait_connected();
    AppLinkHost& host = *current_link(st())->host;
    host.chrome_executable = chromium_executable;
    host.extra_switches = test_chromium_switches();
    return host;
  }

  void send(std::uint32_t id, const Json& request) { link_.send_frame(1, id, dump_compact(request)); }

  std::vector<standin::LinkMessage> frames_of(std::uint32_t id) {
    std::vector<standin::LinkMessage> out;
    for (auto& m : link_.received())
      if (!m.text && m.id() == id) out.push_back(m);
    return out;
  }
  bool has_frame(std::uint32_t id, std::uint8_t kind) {
    return link_.wait_received([&](const auto& messages) {
      return std::any_of(messages.begin(), messages.end(),
                         [&](const auto& m) { return !m.text && m.id() == id && m.kind() == kind; });
    });
  }
  // The stream's answer frame, once it came.
  Json answer(std::uint32_t id) {
    if (!has_frame(id, 4)) return Json();
    for (auto& m : frames_of(id))
      if (m.kind() == 4) return parse_json_strict(m.payload()).value_or(Json());
    return Json();
  }
  Json ask(std::uint32_t id, const Json& request) {
    send(id, request);
    return answer(id);
  }
  std::vector<Json> lines(std::uint32_t id) {
    std::string text;
    for (auto& m : frames_of(id))
      if (m.kind() == 2) text += m.payload();
    std::vector<Json> out;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(parse_json_strict(std::string_view(text).substr(start, end - start)).value_or(Json()));
    return out;
  }
  // The reason of the stream's "ended" line, once the stream has ended.
  std::string ended_why(std::uint32_t id) {
    if (!has_frame(id, 3)) return "(still running)";
    auto all = lines(id);
    if (all.empty() || all.back().value("event", "") != "ended") return "(no ended line)";
    return all.back().value("why", "");
  }

  std::shared_ptr<ChromeChild> running_chrome(AppLinkHost& host) {
    auto session = host.browser->slot.copy();
    if (!session) return nullptr;
    std::lock_guard hold(session->child.lock);
    return session->child.chrome;
  }
  // Live processes whose command line names the profile: the browser's helpers carry it too.
  static std::vector<pid_t> processes_naming(const std::filesystem::path& profile) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = ::readdir(proc)) {
      const std::string name = entry->d_name;
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream file("/proc/" + name + "/cmdline", std::ios::binary);
      const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (cmdline.find(profile.string()) != std::string::npos) found.push_back(std::stoi(name));
    }
    ::closedir(proc);
    return found;
  }
  // No process of the browser is left and its profile is removed.
  static bool gone(const ChromeChild& chrome) {
    return ::kill(chrome.pid, 0) != 0 && processes_naming(chrome.profile).empty() &&
           !std::filesystem::exists(chrome.profile);
  }
  // The browser's stop runs on the blocking pool after the stream ended.
  static bool wait_gone(const ChromeChild& chrome) {
    for (int i = 0; i < 200 && !gone(chrome); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return gone(chrome);
  }

  static Json open_request(std::string id) { return Json{{"op", "session.open"}, {"session", std::move(id)}}; }
};

}  // namespace vorn::testing
