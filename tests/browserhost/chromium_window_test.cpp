// The dedicated browser as people see it: a window on the display, started with the product's
// switches (plus --no-sandbox, as tests run as root) and the rebuilt environment, so the display
// variables and the X cookie must reach it although HOME has moved into the profile.
#include "browserhost/chromium_front.hpp"
#include "support/chromium.hpp"
#include "support/fixtures.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>
// Last: Xlib's macros (None, True, Status) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vorn {
namespace {

TEST(ChromeWindow, OpensAWindowOnTheDisplay) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  testing::TempDir cache;
  auto launched = testing::launch_chromium_with(cache.path(), {"--no-sandbox"});
  ASSERT_TRUE(launched) << launched.error();
  auto& browser = **launched;

  auto version = testing::pipe_call_blocking(browser, 1, "Browser.getVersion");
  ASSERT_TRUE(version) << version.error();
  EXPECT_TRUE((*version)["result"].value("product", "").starts_with("Chrome/")) << version->dump();

  auto targets = testing::pipe_call_blocking(browser, 2, "Target.getTargets");
  ASSERT_TRUE(targets) << targets.error();
  std::string blank_page;
  for (const auto& target : (*targets)["result"]["targetInfos"]) {
    if (target.value("type", "") == "page" && target.value("url", "") == "about:blank") {
      blank_page = target.value("targetId", "");
    }
  }
  ASSERT_FALSE(blank_page.empty()) << targets->dump();

  auto window = testing::pipe_call_blocking(browser, 3, "Browser.getWindowForTarget", {{"targetId", blank_page}});
  ASSERT_TRUE(window) << window.error();
  EXPECT_TRUE((*window)["result"].contains("windowId")) << window->dump();
  EXPECT_EQ((*window)["result"]["bounds"].value("windowState", ""), "normal") << window->dump();
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// A window that closes while it is looked at is no failure; Xlib's own handler would end the program.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The top-level window stacked highest among those of the given processes, by pid.
pid_t topmost_of(const std::vector<pid_t>& pids) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return -1;
  auto previous = XSetErrorHandler(ignore_x_errors);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  pid_t top = -1;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned int i = 0; i < count; ++i) {  // bottom to top
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success && data && items == 1) {
      const auto pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
      if (std::find(pids.begin(), pids.end(), pid) != pids.end()) top = pid;
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  XSetErrorHandler(previous);
  return top;
}

// What the display shows of the browser when it could not be brought forward: whether it still
// runs, the top-level windows by owner and state, and the end of the browser's own log.
std::string why_not_forward(ChromeChild& chrome, const std::filesystem::path& log) {
  std::string why = chrome_running(chrome) ? "the browser runs" : "the browser has ended";
  Display* display = XOpenDisplay(nullptr);
  if (!display) return why + "; the display cannot be opened";
  auto previous = XSetErrorHandler(ignore_x_errors);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  why += "; top-level windows (pid/map state):";
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success && data && items == 1)
      pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    if (pid != -1 || attributes.map_state == IsViewable)
      why += " " + std::to_string(pid) + "/" + std::to_string(attributes.map_state);
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  XSetErrorHandler(previous);
  why += " (the browser is " + std::to_string(chrome.pid) + ", viewable is " + std::to_string(IsViewable) + ")";
  auto text = testing::read_file(log);
  return why + "\nthe end of the browser's log:\n" + text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
}

// Waits until the browser shows a window it can be brought forward by. The limit only catches a
// hang: a windowed start on two busy cores has taken over a minute.
::testing::AssertionResult comes_forward(ChromeChild& chrome, const std::filesystem::path& log) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (std::chrono::steady_clock::now() < give_up) {
    if (bring_to_front(chrome)) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ::testing::AssertionFailure() << why_not_forward(chrome, log);
}

// A windowed browser as the product starts it, writing its log where a failure can show it.
auto launch_windowed(const testing::TempDir& cache, const std::string& name) {
  return testing::launch_chromium_with(
      cache.path(), {"--no-sandbox", "--enable-logging", "--log-file=" + (cache.path() / (name + ".log")).string()});
}

TEST(ChromeWindow, BringingToFrontRaisesThatBrowsersWindowOverAnother) {
  testing::TempDir cache;
  auto first = launch_windowed(cache, "first");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(comes_forward(*(*first)->chrome, cache.path() / "first.log"));
  auto second = launch_windowed(cache, "second");
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(comes_forward(*(*second)->chrome, cache.path() / "second.log"));
  const std::vector<pid_t> both{(*first)->chrome->pid, (*second)->chrome->pid};
  EXPECT_EQ(topmost_of(both), (*second)->chrome->pid);

  // A browser that has just started may still activate its own window once more (seen on a busy
  // machine, after this raise), so the raise is repeated until the first window is on top; a raise
  // that does nothing never puts it there.
  bool first_on_top = false;
  for (int attempt = 0; attempt < 20 && !first_on_top; ++attempt) {
    ASSERT_TRUE(bring_to_front(*(*first)->chrome));
    first_on_top = topmost_of(both) == (*first)->chrome->pid;
    if (!first_on_top) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(first_on_top);

  auto headless = testing::launch_test_chromium(cache.path());
  ASSERT_TRUE(headless) << headless.error();
  EXPECT_FALSE(bring_to_front(*(*headless)->chrome));
  ASSERT_TRUE(stop_chrome(*(*first)->chrome));
  EXPECT_FALSE(bring_to_front(*(*first)->chrome));
}

}  // namespace
}  // namespace vorn
