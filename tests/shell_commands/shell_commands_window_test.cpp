// The shell's commands in the real running application under Xvfb and a private session bus: menu
// keys, copy and paste in a page's text field, windows the page tries to open, the window picture,
// sign-on returns against the service stand-in, and a real second launch handing over its link.
#include "app/assets.hpp"
#include "account/pending.hpp"
#include "app/run.hpp"
#include "core/encoding.hpp"
#include "core/json.hpp"
#include "doubles.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/desktop.hpp"
#include "shell/gui_support.hpp"
#include "standin/account_service.hpp"

#include "x_keyboard.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkkeysyms.h>
#include <signal.h>
#include <gtest/gtest.h>

namespace vorn {
// Belongs to `vorn` and not to the testing namespace below. The run options keep the table's
// address, so it must stay alive until the run has ended.
const AssetTable& fixture_assets();
}

namespace vorn::testing {
namespace {

// A JSON string is also a valid script literal, so quotes and backslashes in the text cannot break
// the script it is pasted into.
std::string js(const std::string& text) { return dump_compact(Json(text)); }

// The keys are sent to the window and not to the web view, so the focus set at the start of the
// scenario decides who receives them.
GdkWindow* toplevel(WebKitWebView* view) { return gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

// A failed assertion here leaves only this helper. The calling step goes on, and the failure is
// picked up after the scenario through HasFatalFailure.
void press(WebKitWebView* view, guint key, bool control = false) { ASSERT_TRUE(x_press(toplevel(view), key, control)); }

// Records every event of these names in the page, in arrival order.
void listen(WebKitWebView* view, std::initializer_list<const char*> names) {
  std::string body = "window.heard = [];";
  for (const char* name : names) {
    body += "window.__VORN_NATIVE__.listen(" + js(name) + ", (p) => window.heard.push([" + js(name) + ", p]));";
  }
  // The returned word shows that the script ran to its end and that every listener is in place
  // before a key is pressed.
  ASSERT_EQ(run_in_page(view, body + "return 'listening';"), "listening");
}
// Text that does not parse becomes a null value, which matches none of the expected lists.
Json heard(WebKitWebView* view) { return parse_json_strict(run_in_page(view, "return JSON.stringify(window.heard);")).value_or(Json()); }

// Hands the links to the running application as the desktop would. The call does not take over the
// files, so each one is released afterwards.
void open_links(std::initializer_list<const char*> links) {
  std::vector<GFile*> files;
  for (const char* link : links) files.push_back(g_file_new_for_uri(link));
  g_application_open(g_application_get_default(), files.data(), static_cast<gint>(files.size()), "");
  for (GFile* file : files) g_object_unref(file);
}

// Waiting for the text turns the main loop. A clipboard without text gives null, which becomes an
// empty string here, and the returned text must be freed.
std::string clipboard_text() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

// The list belongs to GTK and must not be freed.
guint window_count() { return g_list_length(gtk_application_get_windows(GTK_APPLICATION(g_application_get_default()))); }

// One walk through a single page, with steps that build on each other. They share `window.heard`
// and the opener's list, so a step that causes events empties `window.heard` before the next step
// compares it. Quitting has to come last.
struct Scenario {
  standin::Server& service;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();

  void run(App& app) {
    desktop_layers().opener = opener;  // after setup put the system's own in place
    auto* view = WEBKIT_WEB_VIEW(app.shell()->web_view("main"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(page_has(view, "window.probeReady"));
    // Both kinds of focus are needed: the X focus brings keys to the window, and the GTK focus
    // passes them on to the web view inside it.
    x_focus(toplevel(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    // All three names are registered once, so an event that arrives in the wrong step shows up in
    // that step's comparison.
    listen(view, {"menu", "deep-link", "auth-changed"});

    menu_keys(view);
    copy_and_paste(view);
    windows_the_page_opens(view);
    window_picture(view);
    sign_on_returns(app, view);
    second_launch(view);
    quit_by_key(view);
  }

  // Quit goes through the application's end, so the exit handler runs (checked after the loop).
  void quit_by_key(WebKitWebView* view) {
    // The signal handler keeps the address of this local, so it has to be disconnected before the
    // method returns.
    bool chosen = false;
    GAction* standard = g_action_map_lookup_action(G_ACTION_MAP(g_application_get_default()), "standard");
    ASSERT_NE(standard, nullptr);
    // The swapped form passes the flag as the handler's first argument, and the plus sign turns
    // the lambda into the plain function pointer that G_CALLBACK needs.
    g_signal_connect_swapped(standard, "activate", G_CALLBACK(+[](bool* flag) { *flag = true; }), &chosen);
    press(view, GDK_KEY_q, true);
    // Without the key nothing would end the main loop. The flag makes the setup hook quit instead,
    // and the test reports it after the run.
    if (!wait_until([&] { return chosen; })) app_quit_anyway = true;
    g_signal_handlers_disconnect_by_data(standard, &chosen);
  }
  bool app_quit_anyway = false;

  void menu_keys(WebKitWebView* view) {
    SCOPED_TRACE("menu keys emit the chosen item's id; the menu bar is installed at setup");
    EXPECT_NE(gtk_application_get_menubar(GTK_APPLICATION(g_application_get_default())), nullptr);
    press(view, GDK_KEY_3, true);
    press(view, GDK_KEY_comma, true);
    press(view, GDK_KEY_k, true);
    ASSERT_TRUE(page_has(view, "window.heard.length === 3"));
    // Compares names, payloads and order: Control-3, Control-comma and Control-K must arrive as
    // they were pressed.
    EXPECT_EQ(heard(view), Json::parse(R"([["menu","go:work"],["menu","go:settings"],["menu","search"]])"));
    run_in_page(view, "window.heard.length = 0; return '';");
  }

  void copy_and_paste(WebKitWebView* view) {
    SCOPED_TRACE("typing reaches a text field; copy and paste by key go through the web view");
    // The script returns the id of the active element, because keys typed without focus in the
    // field would be lost.
    ASSERT_EQ(run_in_page(view,
                          "for (const id of ['from', 'to']) {"
                          "  const field = document.createElement('input'); field.id = id;"
                          "  field.style = 'position: relative; z-index: 1'; document.body.append(field); }"
                          "document.getElementById('from').focus(); return document.activeElement.id;"),
              "from");
    for (guint key : {GDK_KEY_h, GDK_KEY_e, GDK_KEY_l, GDK_KEY_l, GDK_KEY_o}) press(view, key);
    // The whole word has to be there before Control-A, or the selection could cover only part of
    // it.
    ASSERT_TRUE(page_has(view, "document.getElementById('from').value === 'hello'"));
    press(view, GDK_KEY_a, true);
    // All five characters are selected when the range runs from 0 to 5; only then does the copy
    // take the full word.
    ASSERT_TRUE(page_has(view, "document.getElementById('from').selectionEnd === 5 && "
                               "document.getElementById('from').selectionStart === 0"));
    press(view, GDK_KEY_c, true);
    // The copy ends in the web process; the key may still be on its way when the test goes on.
    ASSERT_TRUE(wait_until([] { return clipboard_text() == "hello"; }));
    ASSERT_EQ(run_in_page(view, "document.getElementById('to').focus(); return document.activeElement.id;"), "to");
    // Pasting twice gives undo something to tell apart: Control-Z takes back the second paste and
    // leaves one `hello`.
    press(view, GDK_KEY_v, true);
    press(view, GDK_KEY_v, true);
    ASSERT_TRUE(page_has(view, "document.getElementById('to').value === 'hellohello'"));
    press(view, GDK_KEY_z, true);
    EXPECT_TRUE(page_has(view, "document.getElementById('to').value === 'hello'"));
    // The editing keys must act on the field alone and not reach the page as menu events.
    EXPECT_EQ(heard(view), Json::array());
  }

  void windows_the_page_opens(WebKitWebView* view) {
    SCOPED_TRACE("window.open, a new-window link and a plain link to the web go to the browser only");
    // The page gets null from window.open, so it holds no handle to a new window. The link is
    // clicked by script in the same run.
    ASSERT_EQ(run_in_page(view,
                          "const opened = window.open('https://Example.com/open?q=1');"
                          "const blank = document.createElement('a'); blank.href = 'https://example.org/blank';"
                          "blank.target = '_blank'; document.body.append(blank); blank.click();"
                          "return String(opened);"),
              "null");
    ASSERT_TRUE(wait_until([&] { return opener->opened.size() == 2; }));
    // The plain navigation is sent only after the first two addresses have arrived, which keeps
    // the expected order fixed.
    ASSERT_EQ(run_in_page(view, "location.href = 'https://example.net/away'; return 'sent';"), "sent");
    ASSERT_TRUE(wait_until([&] { return opener->opened.size() == 3; }));
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://example.com/open?q=1", "https://example.org/blank",
                                                        "https://example.net/away"}));
    EXPECT_EQ(window_count(), 1u);
    // The page's own origin shows that the refused navigation did not replace the interface.
    EXPECT_EQ(run_in_page(view, "return location.origin;"), "vorn-app://localhost");
  }

  void window_picture(WebKitWebView* view) {
    SCOPED_TRACE("feedback_snapshot answers a JPEG of the web view's size showing the page");
    const std::string reply =
        run_in_page(view, "return JSON.stringify(await window.__VORN_NATIVE__.invoke('feedback_snapshot', {}));");
    const Json answer = parse_json_strict(reply).value_or(Json());
    // Only the first 200 characters go into the message, as the reply may hold a whole picture.
    ASSERT_EQ(answer["ok"], true) << reply.substr(0, 200);
    const std::string url = answer["value"].get<std::string>();
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_TRUE(url.starts_with(prefix));
    const auto jpeg = base64_decode(std::string_view(url).substr(prefix.size()));
    ASSERT_TRUE(jpeg.has_value());
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, jpeg->data(), jpeg->size(), nullptr));
    // Closing ends the decoding, so the picture is complete only after this call.
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    // The picture belongs to the loader and is valid until the loader is released at the end of
    // the step.
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    EXPECT_EQ(gdk_pixbuf_get_width(picture), gtk_widget_get_allocated_width(GTK_WIDGET(view)));
    EXPECT_EQ(gdk_pixbuf_get_height(picture), gtk_widget_get_allocated_height(GTK_WIDGET(view)));
    // The fixture page fills the window with one blue; a blank picture would be white or black.
    const guchar* pixel = gdk_pixbuf_get_pixels(picture) + (gdk_pixbuf_get_height(picture) / 2) * gdk_pixbuf_get_rowstride(picture) +
                          (gdk_pixbuf_get_width(picture) / 2) * gdk_pixbuf_get_n_channels(picture);
    // JPEG does not keep colours exactly, so each channel may be off by 12; red, for example, may
    // lie between 8 and 32.
    EXPECT_NEAR(pixel[0], 20, 12);
    EXPECT_NEAR(pixel[1], 120, 12);
    EXPECT_NEAR(pixel[2], 200, 12);
    g_object_unref(loader);
  }

  void sign_on_returns(App& app, WebKitWebView* view) {
    SCOPED_TRACE("a sign-on return with the right state starts the finish task; a wrong state does nothing");
    // Puts a waiting sign-in in place directly, so the step needs no browser. Its state value is
    // what the returning link has to match.
    app.state()->pending->sso.with([&](auto& slot) {
      slot = PendingSignIn{service.url(), {}, "verifier", "right-state", std::nullopt, std::chrono::steady_clock::now()};
    });
    // The first link has a wrong state and the second has none. The third is an ordinary link
    // whose event gives the test something to wait for, since silence cannot be awaited.
    open_links({"vorn://auth?code=c-1&state=wrong-state", "vorn://auth?code=c-1", "vorn://today"});
    ASSERT_TRUE(page_has(view, "window.heard.length === 1"));
    EXPECT_EQ(heard(view), Json::parse(R"([["deep-link",{"section":"today","id":null}]])"));
    EXPECT_EQ(service.count("POST", "/api/portal/token/sso"), 0u);

    open_links({"vorn://auth?code=c-1&state=right-state"});
    ASSERT_TRUE(page_has(view, "window.heard.length === 2"));
    const Json event = heard(view)[1];
    EXPECT_EQ(event[0], "auth-changed");
    EXPECT_EQ(event[1]["status"], "error");  // the stand-in knows no such code
    // Exactly one request shows that the error came from the service's answer and that the earlier
    // links asked for nothing.
    EXPECT_EQ(service.count("POST", "/api/portal/token/sso"), 1u);
    run_in_page(view, "window.heard.length = 0; return '';");
  }

  void second_launch(WebKitWebView* view) {
    SCOPED_TRACE("a second launch with a link hands it over and ends; no second window appears");
    gchar* argv[] = {const_cast<gchar*>(VORN_DESKTOP), const_cast<gchar*>("vorn://settings"), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    // The flag leaves the child for the watch below to collect; without it GLib would reap the
    // child itself and the exit status would be lost.
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
        << (error ? error->message : "");
    struct Ended {
      bool done = false;
      gint status = -1;
    } ended;
    g_child_watch_add(pid, +[](GPid child, gint status, gpointer data) {
      auto* end = static_cast<Ended*>(data);
      end->status = status;
      end->done = true;
      g_spawn_close_pid(child);
    }, &ended);
    // The main loop has to turn during this wait, both to take the link from the second process
    // and to report the child's end.
    const bool finished = wait_until([&] { return ended.done; }, std::chrono::seconds(30));
    if (!finished) kill(pid, SIGKILL);
    ASSERT_TRUE(finished);
    // True only for a normal exit with status zero, so a crash after the handover also fails.
    EXPECT_TRUE(g_spawn_check_wait_status(ended.status, nullptr));
    ASSERT_TRUE(page_has(view, "window.heard.length === 1"));
    EXPECT_EQ(heard(view), Json::parse(R"([["deep-link",{"section":"settings","id":null}]])"));
    EXPECT_EQ(window_count(), 1u);
  }
};

TEST(ShellCommandsWindow, MenuEditingWindowsPictureSignOnAndSecondLaunch) {
  PrivateHome home;
  standin::Server server;
  standin::AccountService accounts{server};
  write_file(home.data_dir() / "settings.json", dump_compact(Json{{"server", server.url()}}));
  Scenario scenario{server};
  RunOptions options;
  options.assets = &fixture_assets();
  // Lets `run` return to the test, as the checks below need the process to live on.
  options.return_after_exit = true;
  bool exit_handler_ran = false;
  options.stops.stop_all_sessions = [&exit_handler_ran](AppState&) { exit_handler_ran = true; };
  options.after_setup = [&scenario](App& app) {
    scenario.run(app);
    // After a fatal failure the quit step may not have worked, and the loop would then keep the
    // test from ending.
    if (::testing::Test::HasFatalFailure() || scenario.app_quit_anyway) app.shell()->quit();
  };
  char name[] = "shell_commands_window_test";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(run(1, argv, std::move(options)), 0);
  EXPECT_FALSE(scenario.app_quit_anyway) << "Control-Q did not reach the menu";
  EXPECT_TRUE(exit_handler_ran);
  // The layers are global, so the recording opener must not stay behind for another test.
  desktop_layers() = {};
}

}  // namespace
}  // namespace vorn::testing
