// Launching and stopping the dedicated browser: real headless Chromium and real processes.
#include "browserhost/chromium_args.hpp"
#include "browserhost/chromium_launch.hpp"
#include "browserhost/guard_rules.hpp"
#include "core/json.hpp"
#include "platform/child_process.hpp"
#include "support/chromium.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Gives empty text when the file cannot be opened, so a process that ends between being listed and
// being read looks like an entry with no content, not an error.
std::string proc_text(const fs::path& path) {
  int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return {};
  std::string text = testing::read_all(file);
  ::close(file);
  return text;
}

// Whether a live process (not a zombie waiting for the system's reaper) is in the group.
bool group_alive(pid_t group) {
  // With the error code, a /proc that cannot be opened gives an empty range instead of an
  // exception, and the answer is then false.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::string stat = proc_text(entry.path() / "stat");
    // The command name stands in parentheses and may itself hold spaces or a ')', so the fields
    // are read after the last one: "42 (a) b) S 1 42" gives state S, parent 1 and group 42.
    auto close = stat.rfind(')');
    char state = 0;
    long parent = 0, process_group = 0;
    // Entries that are no process, such as /proc/meminfo, have no stat file below them: their text
    // is empty, no ')' is found, and they are skipped here.
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &process_group) != 3) {
      continue;
    }
    if (process_group == group && state != 'Z') return true;
  }
  return false;
}

// A failed stat leaves the zeroed structure, so the result is 0, which matches none of the modes
// expected below.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: a private
  // folder's 040700 becomes 0700.
  return info.st_mode & 07777;
}

// Positions matter here: 24 leading switches (0 to 23), the disabled features, the profile, two
// proxy arguments and the start page make 29.
TEST(ChromeArgs, CommandLineInOrder) {
  auto args = chrome_args("/c/mac-browser/p", "http://127.0.0.1:4100", {});
  ASSERT_EQ(args.size(), 29u);
  EXPECT_EQ(args[0], "--remote-debugging-pipe");
  EXPECT_EQ(args[23], "--gaia-url=https://" + std::string(browser_sign_in_host));
  EXPECT_TRUE(args[24].starts_with("--disable-features=OptimizationHints,"));
  EXPECT_TRUE(args[24].ends_with(",SegmentationPlatform,NTPPreloading"));
  EXPECT_EQ(args[25], "--user-data-dir=/c/mac-browser/p");
  EXPECT_EQ(args[26], "--proxy-server=http://127.0.0.1:4100");
  // Chromium skips the proxy for loopback addresses by default; this entry takes that exception
  // away, so requests to the machine itself go through the proxy too.
  EXPECT_EQ(args[27], "--proxy-bypass-list=<-loopback>");
  EXPECT_EQ(args[28], "about:blank");
  // The .invalid ending is reserved and never resolves in public DNS, so the sign-in address given
  // at index 23 leads to no real server.
  EXPECT_TRUE(browser_sign_in_host.ends_with(".invalid"));

  // Extra arguments go after the proxy bypass and before the page, which stays last: 29 + 2 = 31,
  // with the extras at 28 and 29.
  auto extra = chrome_args("/p", "http://127.0.0.1:1", {"--a", "--b"});
  ASSERT_EQ(extra.size(), 31u);
  EXPECT_EQ(extra[28], "--a");
  EXPECT_EQ(extra[29], "--b");
  EXPECT_EQ(extra[30], "about:blank");

  // Without a proxy (tests only) the proxy and its bypass are left out.
  auto direct = chrome_args("/p", std::nullopt, {});
  // The 29 arguments of the first case less the proxy and its bypass.
  ASSERT_EQ(direct.size(), 27u);
  EXPECT_EQ(std::ranges::count_if(direct, [](auto& arg) { return arg.starts_with("--proxy"); }), 0);

  // The sandbox stays on in the product: only tests switch it off.
  EXPECT_EQ(std::ranges::count(fixed_chrome_switches(), std::string("--no-sandbox")), 0);
}

TEST(ChromeArgs, PreferencesDocument) {
  // The comparison is on the exact text, so reordering keys or changing the spacing fails the test
  // even when the JSON means the same.
  EXPECT_EQ(chrome_preferences("/c/p"),
            R"({"download":{"default_directory":"/c/p/Downloads","prompt_for_download":true,"directory_upgrade":true},)"
            R"("savefile":{"default_directory":"/c/p/Downloads"},)"
            R"("profile":{"default_content_setting_values":{"automatic_downloads":2},"password_manager_enabled":false},)"
            R"("autofill":{"profile_enabled":false,"credit_card_enabled":false},)"
            R"("credentials_enable_service":false,"credentials_enable_autosignin":false,)"
            R"("signin":{"allowed":false,"allowed_on_next_startup":false},"net":{"network_prediction_options":2}})");
}

// HOME is replaced by the profile, while SECRET_TOKEN and the TMPDIR whose value is the lone byte
// 0xff (not valid UTF-8) are absent from the result. PATH appears although the lookup has none, so
// it does not come from the caller.
TEST(ChromeEnvironment, OnlyTheKeptVariablesWithHomeInTheProfile) {
  TempDir home;
  // X clients look for this cookie under HOME by default. As HOME moves into the profile, the
  // expected XAUTHORITY has to point back to the file in the old home.
  testing::write_file(home / ".Xauthority", "cookie");
  std::map<std::string, std::string> own = {
      {"HOME", home.path().string()}, {"USER", "ann"}, {"LANG", "en_GB.UTF-8"}, {"DISPLAY", ":7"},
      {"SECRET_TOKEN", "x"},          {"TMPDIR", "\xff"},
  };
  // Stands in for the process's own environment, so the test need not change it; nullopt means
  // unset, as distinct from set to an empty value.
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    auto found = own.find(name);
    return found == own.end() ? std::nullopt : std::optional(found->second);
  };
  EnvPairs expected = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                       {"HOME", "/c/p"},
                       {"USER", "ann"},
                       {"LANG", "en_GB.UTF-8"},
                       {"DISPLAY", ":7"},
                       {"XAUTHORITY", (home / ".Xauthority").string()}};
  EXPECT_EQ(chrome_environment("/c/p", lookup), expected);
}

// Follows one browser from launch to removal: folders and modes first, then an answer over the
// pipe, then its environment, which can only be read while it lives, and last what remains after
// the stop.
TEST(ChromeLaunch, AnswersOverThePipeAndStopsWithoutTrace) {
  TempDir cache;
  auto launched = testing::launch_test_chromium(cache.path());
  ASSERT_TRUE(launched) << launched.error();
  auto& browser = **launched;
  const fs::path profile = browser.chrome->profile;
  const pid_t pid = browser.chrome->pid;

  EXPECT_EQ(profile.parent_path(), cache / "mac-browser");
  // 36 characters is the length of a UUID in text form: 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(profile.filename().string().size(), 36u);
  EXPECT_EQ(mode_of(cache / "mac-browser"), 0700u);
  EXPECT_EQ(mode_of(profile), 0700u);
  EXPECT_EQ(mode_of(profile / "Downloads"), 0700u);
  EXPECT_EQ(mode_of(profile / "Default" / "Preferences"), 0600u);
  EXPECT_EQ(browser.slot.state, SlotState::running);
  EXPECT_EQ(browser.slot.chrome, browser.chrome);
  // The browser leads its own process group, so its pid is also the group id; the group_alive(pid)
  // checks rely on this.
  EXPECT_EQ(::getpgid(pid), pid);

  auto version = testing::pipe_call_blocking(browser, 1, "Browser.getVersion");
  ASSERT_TRUE(version) << version.error();
  EXPECT_TRUE((*version)["result"].value("product", "").starts_with("Chrome/")) << version->dump();
  EXPECT_TRUE(chrome_running(*browser.chrome));

  // The browser's environment is the rebuilt one.
  std::string environ = testing::read_file("/proc/" + std::to_string(pid) + "/environ");
  // Entries in environ end with a zero byte. Including it in the search proves that HOME is
  // exactly the profile, not a longer path that starts with it.
  EXPECT_NE(environ.find("HOME=" + profile.string() + '\0'), std::string::npos);
  EXPECT_EQ(environ.find("VORN"), std::string::npos);

  EXPECT_TRUE(stop_chrome(*browser.chrome));
  EXPECT_TRUE(browser.chrome->wiped);
  EXPECT_FALSE(chrome_running(*browser.chrome));
  EXPECT_FALSE(group_alive(pid));
  // Looks beyond the process group: a helper that moved to another group would pass the check
  // above but still show the profile on its command line.
  EXPECT_EQ(testing::command_lines_naming(profile.string()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(profile));
  // A second stop sends nothing and answers from the folder alone.
  EXPECT_TRUE(stop_chrome(*browser.chrome));
}

// Both browsers run at once from the same cache folder, so each needs a profile of its own; the
// second launch must leave the first one's folder in place.
TEST(ChromeLaunch, TwoLaunchesTwoProfiles) {
  TempDir cache;
  auto first = testing::launch_test_chromium(cache.path());
  auto second = testing::launch_test_chromium(cache.path());
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)->chrome->profile, (*second)->chrome->profile);
  EXPECT_TRUE(fs::is_directory((*first)->chrome->profile));
  EXPECT_TRUE(fs::is_directory((*second)->chrome->profile));
}

// Goes through three ways to fail, each at a later step: a slot already closed, a folder that
// cannot be made, and a program that cannot be started.
TEST(ChromeLaunch, RefusalsAndFailures) {
  TempDir cache;
  ChildSlot closed;
  closed.state = SlotState::closed;
  auto refused = launch_chrome({.executable = testing::chromium_executable, .cache = cache / "c"}, closed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the browser was closed as it started");
  // The closed slot is noticed before anything is written, so not even the cache folder appears.
  EXPECT_FALSE(fs::exists(cache / "c"));

  // A plain file where the cache folder should be makes creating folders fail even for root, whom
  // missing permissions would not stop.
  testing::write_file(cache / "file", "");
  ChildSlot slot;
  auto no_folder = launch_chrome({.executable = testing::chromium_executable, .cache = cache / "file"}, slot);
  ASSERT_FALSE(no_folder);
  // Only the frame of the message is compared, as the reason inside the parentheses may vary.
  EXPECT_TRUE(no_folder.error().starts_with("couldn't make the browser's folder (")) << no_folder.error();
  EXPECT_TRUE(no_folder.error().ends_with(")"));

  auto no_program = launch_chrome({.executable = cache / "missing", .cache = cache / "d"}, slot);
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error(), "Chrome stopped as it started");
  // The failed start removes its own profile but leaves the shared parent folder, and the slot
  // stays empty.
  EXPECT_TRUE(fs::is_empty(cache / "d" / "mac-browser"));
  EXPECT_EQ(slot.state, SlotState::empty);
}

// The helper runs in its own session and so in another process group. Signalling the browser's
// group cannot reach it, which is why its command line, naming the profile, matters.
TEST(ChromeStop, EndsAStubbornBrowserWithItsHelpers) {
  TempDir cache;
  ChildSlot slot;
  auto launched = launch_chrome({.executable = testing::fixture("browser/stubborn-browser"), .cache = cache.path()}, slot);
  ASSERT_TRUE(launched) << launched.error();
  auto& chrome = *launched->chrome;
  const std::string profile = chrome.profile.string();
  // Wait until the helper in its own session is up, so the stop has to find it: the shell itself,
  // not setsid on its way to becoming it (a process's command line reads empty while it execs).
  const auto helper_up = [&] {
    return std::ranges::any_of(testing::command_lines_naming("crash-handler --database=" + profile),
                               [](const std::string& found) { return found.find(": sh -c ") != std::string::npos; });
  };
  // Polls every 10 ms for up to about 30 seconds; the assertion after the loop tells a helper that
  // came up from a wait that ran out.
  for (int tries = 0; tries < 3000 && !helper_up(); ++tries) ::usleep(10000);
  ASSERT_TRUE(helper_up());

  EXPECT_TRUE(stop_chrome(chrome));
  EXPECT_TRUE(chrome.wiped);
  EXPECT_FALSE(group_alive(chrome.pid));
  // This is the check that covers the helper, since group_alive() sees only the browser's own
  // group.
  EXPECT_EQ(testing::command_lines_naming(profile), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(chrome.profile));
}

TEST(ChromeStop, APlainProgramThatNamesTheProfileIsNotTheBrowser) {
  TempDir cache;
  auto launched = testing::launch_test_chromium(cache.path());
  ASSERT_TRUE(launched) << launched.error();
  auto& browser = **launched;
  const pid_t pid = browser.chrome->pid;
  // An editor opened on a file of the profile, as any program of the person's may be.
  auto editor = spawn_child(ChildCommand{.program = "/usr/bin/sleep",
                                         .args = {"1000", (browser.chrome->profile / "Default" / "Preferences").string()},
                                         .pipe_stdout = false,
                                         .pipe_stderr = false});
  ASSERT_TRUE(editor) << editor.error();
  const fs::path editor_line = "/proc/" + std::to_string(editor->pid()) + "/cmdline";
  for (int tries = 0; tries < 3000 && proc_text(editor_line).find("Preferences") == std::string::npos; ++tries)
    ::usleep(10000);

  const std::vector<pid_t> processes = chrome_processes(pid);
  EXPECT_NE(std::find(processes.begin(), processes.end(), pid), processes.end());
  EXPECT_EQ(std::find(processes.begin(), processes.end(), editor->pid()), processes.end());
  // all_of also holds for an empty list, so this means something only together with the check
  // above that the browser's own pid is present.
  EXPECT_TRUE(std::all_of(processes.begin(), processes.end(), [&](pid_t one) { return ::getpgid(one) == pid; }));

  EXPECT_TRUE(stop_chrome(*browser.chrome));
  EXPECT_FALSE(group_alive(pid));
  EXPECT_EQ(::kill(editor->pid(), 0), 0) << "the stop ended the editor";
}

}  // namespace
}  // namespace vorn
