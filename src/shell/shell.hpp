#pragma once
// Our desktop shell over GTK 3 and WebKitGTK: the application and its main loop, windows with one
// web view each, URI schemes, the command channel from the page, events to the page, navigation
// hooks per window and WebDriver automation. WebKit's headers stay inside src/shell/ (shell_impl.hpp
// and the files that implement the shell).
#include "core/json.hpp"
#include "core/window_place.hpp"
#include "shell/page_account.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::shell {

struct SchemeRequest {
  std::string view_label;  // empty when the request comes from no window of ours
  std::string method;
  std::string uri;
  std::string host;
  std::string path;
  std::optional<std::string> query;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct SchemeSpec {
  std::string scheme;
  std::function<SchemeResponse(const SchemeRequest&)> handler;  // main thread
};

// Whether a window's web view may go to `url` (frames included); nothing installed allows all.
using NavigationHook = std::function<bool(std::string_view label, std::string_view url)>;

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string start_url;
  NavigationHook navigation;
  // Painted before the page's own style arrives (a colour GdkRGBA reads, such as "#f4f1ec"), by the
  // desktop's light or dark preference, which the page's theme follows too.
  std::string light_background;
  std::string dark_background;
};

// How a window was left: its zoom (1 is actual size; the desktop's text scaling comes on top) and
// its place, when it had one.
struct WindowLook {
  double zoom = 1.0;
  std::optional<WindowPlace> place;
};

// Where one call's answer goes: the page's pending promise, or a test's record.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void send(std::string envelope) = 0;  // any thread, called at most once
};

// The answer channel of one call: exactly one answer or failure reaches the page. Copies share
// the channel; any thread may answer. A call dropped without an answer is failed by the shell.
class Reply {
 public:
  explicit Reply(std::shared_ptr<ReplySink> sink);
  void answer(const Json& value) const;
  void fail(const Json& error) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Call {
  std::string name;
  Json args;
  std::string window_label;
  Reply reply;
  std::string page_account;  // the account the calling document named (page_account.hpp); empty for none
};

struct ShellSpec {
  std::string application_id;
  std::string version;  // shown by the About item
  std::string app_scheme;  // the interface origin is app_scheme + "://localhost"
  std::string channel_key;
  WindowSpec main_window;
  std::string icon_png;  // the windows' icon; none when empty
  std::vector<SchemeSpec> schemes;
  // Main thread. Whether the window with this label may invoke this command at all.
  std::function<bool(std::string_view command, std::string_view label)> permitted;
  // Main thread. False when the name is unknown; the shell then refuses the call itself.
  std::function<bool(Call&)> dispatch;
  // Main thread, once: the main window exists and its page is loading; the window is shown after,
  // so a menu installed here is part of it.
  std::function<void()> ready;
  // Main thread, once: right after the main window is shown.
  std::function<void()> shown;
  // Main thread, once: the main window's page has loaded for the first time and the main loop has
  // nothing more urgent; start-up work that the first picture does not need waits for this.
  std::function<void()> first_loaded;
  // Main thread, once: the application is ending (Quit, the last window closed, or SIGTERM, SIGINT or
  // SIGHUP; a second such signal ends the process at once).
  std::function<void()> exit;
  // Main thread: the person chose Quit or closed the main window; false keeps the application
  // running (it asked the person first). Absent, the application ends.
  std::function<bool()> may_quit;
  // Main thread: the person zoomed a window with Ctrl+plus, Ctrl+minus or Ctrl+0.
  std::function<void(std::string_view label, double zoom)> zoomed;
  // Main thread: `vorn:` links the system handed to the application, from this launch or from a
  // later one (which passes them here and ends).
  std::function<void(std::vector<std::string> links)> open_links;
};

// What a menu entry does. A plain item hands its id to the menu handler; the others are the
// desktop's own actions, which the shell carries out on the active window (the editing ones on its
// web view: GTK takes their keys before the page could see them).
enum class MenuRole {
  item,
  separator,
  about,
  quit,  // ends the application, so the exit handler runs
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  full_screen,
  zoom_in,
  zoom_out,
  actual_size,
  minimize,
  maximize,  // or back to the size it had, when it is maximised
};

// One entry of the application menu; a submenu when it has items of its own.
struct MenuItem {
  std::string id;
  std::string label;
  std::string accelerator;  // GTK's form, such as "<Control>k"; empty for none
  std::vector<MenuItem> items;
  MenuRole role = MenuRole::item;
  std::string label_while_on;  // maximize: the label while the active window is maximised
};

enum class SnapshotFailure { no_window, no_image, not_encoded };
using SnapshotResult = std::expected<std::string, SnapshotFailure>;  // the JPEG bytes

// Opens the display; the sentence says why it could not be opened.
std::expected<void, std::string> open_display();

class Shell {
 public:
  explicit Shell(ShellSpec declared);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the main loop on the calling thread until the application ends; `--automation` on the
  // command line allows WebDriver sessions, and without it the inspector variables are cleared.
  int run(int argc, char** argv);

  // Any thread. Delivers the event to the window's page when it shows our own origin; dropped
  // silently otherwise. `taken`, when given, runs on the main thread once the page's listeners
  // have run, or once the event is dropped or cannot reach them. An event with an `owner` is held
  // for that account: only a document that named it takes it, whenever it is delivered.
  void emit(std::string label, std::string event, const Json& payload, std::function<void()> taken = {},
            std::optional<std::string> owner = {});
  // Main thread: the window's present document names the account it serves (PageAccount::name).
  std::expected<void, std::string> name_page_account(std::string_view label, std::string_view account);
  // Any thread.
  void quit();
  // Main thread, before the window is shown: the zoom and place it was left with. A place on no
  // screen any more is not taken, only its size.
  void restore_look(std::string_view label, const WindowLook& look);
  // Main thread, also while the application ends: the window's zoom and its last place; nothing
  // when there is no such window.
  std::optional<WindowLook> look(std::string_view label) const;
  // Main thread: un-minimises the window and gives it the keyboard focus; a hidden one stays hidden.
  void bring_forward(std::string_view label);

  // Main thread, once the application runs: installs the application-wide menu; choosing a plain
  // item calls `on_choose` with its id on the main thread. Fails on a key GTK cannot read.
  std::expected<void, std::string> install_menu(const std::vector<MenuItem>& menu,
                                                std::function<void(std::string_view id)> on_choose);

  // Main thread: the visible area of the window's web view as JPEG. `done` runs on the main
  // thread once WebKit has answered (at once when there is no such window).
  void snapshot_jpeg(std::string_view label, std::function<void(SnapshotResult)> done);

  bool automation() const;
  std::string interface_origin() const;
  // For tests that drive the page and show that the key alone opens nothing: the WebKitWebView
  // of a window (nullptr when there is none) and the channel key.
  void* web_view(std::string_view label) const;
  const std::string& channel_key() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::shell
