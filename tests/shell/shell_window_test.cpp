// The real window under Xvfb with a small fixture interface served from our scheme: the command
// channel end to end, the refusals made before the dispatcher, events as data, the content
// policy, and the exit stops in their order.
#include "app/dispatcher.hpp"
#include "app/nav_guard.hpp"
#include "app/page_frame.hpp"
#include "app/assets.hpp"
#include "app/run.hpp"
#include "core/json.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/events.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/shell.hpp"
#include "shell/gui_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorn {
const AssetTable& fixture_assets();
}

namespace vorn::testing {
namespace {

// JSON escaping also makes a valid JavaScript string literal, so the text can be pasted into
// script source: a"b goes in as "a\"b" and cannot end the literal early.
std::string js_string(const std::string& text) { return dump_compact(Json(text)); }

// The name is quoted here, but `args` is pasted as it stands and must already be a JavaScript
// expression such as {}. The page awaits the call and hands the answer back as text. Text that is
// not strict JSON is returned as a JSON string, so a failed comparison prints what the page really
// said.
Json invoke(WebKitWebView* view, const std::string& name, const std::string& args) {
  const std::string answer = run_in_page(
      view, "return JSON.stringify(await window.__VORN_NATIVE__.invoke(" + js_string(name) + ", " + args + "));");
  auto parsed = parse_json_strict(answer);
  return parsed ? *parsed : Json(answer);
}

// The whole answer of a call that did not succeed. Tests compare against the full object, so an
// extra field or a different sentence fails too.
Json failure(const std::string& sentence) { return Json{{"ok", false}, {"error", sentence}}; }

// A script in the shell's own world, in every subframe: the stand-in for anything that might try
// the handler from a frame that is not the top one.
void add_subframe_probe(WebKitWebView* view) {
  // The probe writes what it finds to data attributes on the child's root element, because script
  // worlds share the document but not their globals: the page's own world can then read the
  // result. It leaves the top frame alone.
  const std::string source = R"JS(
    if (window.top !== window) {
      const root = document.documentElement;
      root.dataset.relay = typeof globalThis.__vornDeliver;
      window.webkit.messageHandlers.vornChannel
        .postMessage(JSON.stringify({ key: '', name: 'folders_list', args: {} }))
        .catch((error) => { root.dataset.answer = error.message; });
    })JS";
  // The bridge's world is the one where the message handler can be seen, and injection in all
  // frames is what brings the script into a child. At document end the root element exists. The
  // script only reaches documents loaded after it is added, so the probe has to be added before
  // the frame.
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, shell::bridge_world.data(), nullptr,
                                       nullptr);
  // The manager keeps its own reference, so the local one is released straight after.
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

// The steps share one window and run in order on the application's own thread, from the
// after_setup hook. `dispatched` is the live list that the dispatch hook appends to, and the
// channel step compares all of it, so no earlier step may send a command that gets through. The
// last step replaces the page with a foreign document, so anything that needs the interface must
// come before it.
void scenario(App& app, const std::vector<std::string>& dispatched) {
  auto* view = WEBKIT_WEB_VIEW(app.shell()->web_view("main"));
  ASSERT_NE(view, nullptr);
  // Later steps run scripts in the page, so its own script must have finished first; on a timeout
  // the address shows what was loaded instead.
  ASSERT_TRUE(page_has(view, "window.probeReady")) << webkit_web_view_get_uri(view);

  {
    SCOPED_TRACE("the window opens at its configured size and cannot shrink below its minimum");
    int width = 0, height = 0, min_width = 0, min_height = 0;
    gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), &width, &height);
    gtk_widget_get_size_request(GTK_WIDGET(view), &min_width, &min_height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 820);
    EXPECT_EQ(min_width, 960);
    EXPECT_EQ(min_height, 620);
  }
  {
    SCOPED_TRACE("the application menu hands the chosen item's id to its handler");
    // The handler below captures this by reference, so these menu items may only be activated
    // inside this block.
    std::vector<std::string> chosen;
    const std::vector<shell::MenuItem> menu = {
        {"", "Vorn", "", {{"search", "Search", "<Control>k", {}}, {"new-conversation", "New conversation", "", {}}}},
        {"", "Go", "", {{"go:today", "Today", "", {}}}}};
    ASSERT_TRUE(app.shell()
                    ->install_menu(menu, [&chosen](std::string_view id) { chosen.emplace_back(id); })
                    .has_value());
    auto* actions = G_ACTION_GROUP(g_application_get_default());
    // Ordinary items share one action, "menu", and the id travels as its string parameter.
    // Activating it by name needs no open menu or keyboard focus. The new variant is floating and
    // the call takes it over, so nothing is released here.
    g_action_group_activate_action(actions, "menu", g_variant_new_string("go:today"));
    g_action_group_activate_action(actions, "menu", g_variant_new_string("search"));
    EXPECT_EQ(chosen, (std::vector<std::string>{"go:today", "search"}));
    EXPECT_NE(gtk_application_get_menubar(GTK_APPLICATION(g_application_get_default())), nullptr);
  }
  {
    SCOPED_TRACE("the maximise item says what it will do: Restore while the window is maximised");
    const std::vector<shell::MenuItem> menu = {
        {"", "Window", "", {{"", "Minimise", "", {}, shell::MenuRole::minimize},
                            {"", "Maximise", "", {}, shell::MenuRole::maximize, "Restore"}}}};
    ASSERT_TRUE(app.shell()->install_menu(menu, [](std::string_view) {}).has_value());
    GMenuModel* bar = gtk_application_get_menubar(GTK_APPLICATION(g_application_get_default()));
    // The bar holds one section with the Window submenu, whose one section holds the two items.
    auto second_label = [bar] {
      // Each link comes back as a new reference, or null when that level is missing. A missing
      // level ends in an empty label, so the comparison fails readably instead of crashing. The
      // model is walked afresh on each call because the label is expected to change.
      GMenuModel* bar_section = g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SECTION);
      GMenuModel* window_menu = bar_section ? g_menu_model_get_item_link(bar_section, 0, G_MENU_LINK_SUBMENU) : nullptr;
      GMenuModel* section = window_menu ? g_menu_model_get_item_link(window_menu, 0, G_MENU_LINK_SECTION) : nullptr;
      gchar* label = nullptr;
      // Positions count from zero, so 1 is the Maximise item.
      if (section) g_menu_model_get_item_attribute(section, 1, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      std::string text = label ? label : "";
      g_free(label);
      for (GMenuModel* model : {section, window_menu, bar_section}) {
        if (model) g_object_unref(model);
      }
      return text;
    };
    // No window manager runs here to maximise the window, so its answer is given as the desktop gives it.
    auto window_state = [view](GdkWindowState state) {
      GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
      // Freeing the event also releases its window, so the event needs a reference of its own;
      // without it the real window would lose one it still needs.
      event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view)))));
      // The mask says which state bit changed and the new state says what it is now. With the mask
      // fixed, an empty new state therefore means that the window has just stopped being
      // maximised.
      event->window_state.changed_mask = GDK_WINDOW_STATE_MAXIMIZED;
      event->window_state.new_window_state = state;
      gtk_main_do_event(event);
      gdk_event_free(event);
    };
    EXPECT_EQ(second_label(), "Maximise");
    window_state(GDK_WINDOW_STATE_MAXIMIZED);
    EXPECT_EQ(second_label(), "Restore");
    window_state(GdkWindowState{});
    EXPECT_EQ(second_label(), "Maximise");
  }
  {
    SCOPED_TRACE("a zoom item that cannot act is greyed, and Zoom In at the largest zoom the window shows keeps "
                 "the person's own");
    const std::vector<shell::MenuItem> menu = {
        {"", "View", "", {{"", "Zoom In", "<Primary>plus", {}, shell::MenuRole::zoom_in},
                          {"", "Zoom Out", "<Primary>minus", {}, shell::MenuRole::zoom_out},
                          {"", "Actual Size", "<Primary>0", {}, shell::MenuRole::actual_size}}}};
    ASSERT_TRUE(app.shell()->install_menu(menu, [](std::string_view) {}).has_value());
    auto* actions = G_ACTION_GROUP(g_application_get_default());
    // One sign for each action, in the order zoom in, zoom out, actual size: "-++" means only Zoom
    // In is greyed.
    auto enabled = [actions] {
      std::string shown;
      for (const char* name : {"zoom-in", "zoom-out", "actual-size"}) shown += g_action_group_get_action_enabled(actions, name) ? '+' : '-';
      return shown;
    };
    auto* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    // The view's size: the window adds its menu bar, and keeps the view at least at its minimum.
    auto sized = [&](int width, int height) {
      // The resize is only a request, and the view gets its new size while the main loop runs,
      // hence the wait. The width must match exactly, while the height may be off by up to 60
      // pixels for the menu bar: for 820, a view 760 high still passes.
      gtk_window_resize(window, width, height);
      return wait_until([&] {
        return gtk_widget_get_allocated_width(GTK_WIDGET(view)) == width &&
               std::abs(gtk_widget_get_allocated_height(GTK_WIDGET(view)) - height) <= 60;
      });
    };
    // This reads the zoom the person chose, not the one on screen: in the first case it stays 3.0
    // while the window shows 200 %.
    auto zoom = [&] { return app.shell()->look("main").value_or(shell::WindowLook{}).zoom; };
    struct Case {
      const char* what;
      int width, height;
      double chosen;
      const char* items;  // zoom in, zoom out, actual size: + enabled, - greyed
      const char* press;
      double after;
    };
    // Where the pressed item is greyed (the first, second and last rows), `after` equals `chosen`:
    // pressing it must change nothing. The fourth row steps down from the 200 % on show to 1.75,
    // not from the chosen 3.0.
    const Case cases[] = {
        {"the smallest window showing 200 % of a chosen 300 %", 960, 620, 3.0, "-++", "zoom-in", 3.0},
        {"the default window at 300 %, the end of the steps", 1280, 820, 3.0, "-++", "zoom-in", 3.0},
        {"a step the smallest window can show", 960, 620, 1.5, "+++", "zoom-in", 1.75},
        {"zooming out from the capped zoom goes one step below what shows", 960, 620, 3.0, "-++", "zoom-out", 1.75},
        {"actual size", 1280, 820, 1.0, "++-", "actual-size", 1.0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The size is settled before the look is restored, because what the items may do depends on
      // both. Restoring the look also wipes the zoom left by the case before, so the rows do not
      // depend on each other.
      ASSERT_TRUE(sized(c.width, c.height));
      app.shell()->restore_look("main", shell::WindowLook{c.chosen, std::nullopt});
      EXPECT_EQ(enabled(), c.items);
      g_action_group_activate_action(actions, c.press, nullptr);
      EXPECT_DOUBLE_EQ(zoom(), c.after);
    }
    // The remaining steps get back the default zoom and size.
    app.shell()->restore_look("main", shell::WindowLook{1.0, std::nullopt});
    ASSERT_TRUE(sized(1280, 820));
  }
  {
    SCOPED_TRACE("commands through the real channel");
    // The folder in the answer is the one the test wrote to settings.json before start-up.
    EXPECT_EQ(invoke(view, "folders_list", "{}"),
              (Json{{"ok", true},
                    {"value", Json::array({{{"id", "f-1"}, {"path", "/tmp/project"}, {"name", "project"}}})}}));
    EXPECT_EQ(invoke(view, "settings_set_options", R"({"useMcp": "yes"})"),
              failure("invalid args `useMcp` for command `settings_set_options`: invalid type: string \"yes\", "
                      "expected a boolean"));
    EXPECT_EQ(invoke(view, "App_State", "{}"), failure("command App_State not allowed on window main"));
    EXPECT_EQ(invoke(view, "update_install", "{}"), failure("updates aren't set up in this build"));
    // The two calls that were dispatched and then failed are listed, since the hook records a name
    // before the handler runs. App_State is absent: it was refused earlier.
    EXPECT_EQ(dispatched, (std::vector<std::string>{"folders_list", "settings_set_options", "update_install"}));
  }
  {
    SCOPED_TRACE("calls that never reach the dispatcher");
    // The refusal text alone would not show where a call was stopped, so the length of the list is
    // compared at the end of the block as well.
    const auto before = dispatched.size();
    // In the page's own world the handler does not exist at all. The next two calls therefore run
    // in the bridge's world, where it does, first with a wrong key and then with none.
    EXPECT_EQ(run_in_page(view, "return typeof window.webkit?.messageHandlers?.vornChannel;"), "undefined");
    EXPECT_EQ(run_in_page(view,
                          "return await window.webkit.messageHandlers.vornChannel.postMessage("
                          "JSON.stringify({key: 'aaaaaaaaaaaaaaaaaaaa', name: 'folders_list', args: {}}))"
                          ".catch((error) => error.message);",
                          shell::bridge_world.data()),
              dump_compact(failure("this page may not call the application")));
    EXPECT_EQ(run_in_page(view,
                          "return await window.webkit.messageHandlers.vornChannel.postMessage("
                          "JSON.stringify({name: 'folders_list', args: {}})).catch((error) => error.message);",
                          shell::bridge_world.data()),
              dump_compact(failure("this page may not call the application")));

    add_subframe_probe(view);
    // The navigation guard lets a srcdoc child into the window only while live pages are on.
    page_frame_live_flag().store(true);
    ASSERT_EQ(run_in_page(view,
                          "const frame = document.createElement('iframe');"
                          "frame.id = 'child'; frame.srcdoc = '<p>child</p>';"
                          "document.body.append(frame); return 'added';"),
              "added");
    // The probe sets `relay` before it posts and `answer` only once the refusal is back, so
    // waiting for `answer` covers both. A srcdoc child shares its parent's origin, which lets the
    // page read its document.
    ASSERT_TRUE(page_has(view, "document.getElementById('child').contentDocument?.documentElement?.dataset.answer"));
    EXPECT_EQ(run_in_page(view,
                          "const child = document.getElementById('child').contentWindow;"
                          "return [typeof child.__VORN_NATIVE__, child.document.documentElement.dataset.relay,"
                          " child.document.documentElement.dataset.answer].join(' | ');"),
              "undefined | undefined | " + dump_compact(failure("this page may not call the application")));
    EXPECT_EQ(dispatched.size(), before);
  }
  {
    SCOPED_TRACE("an event with hostile characters arrives as data");
    const Json payload = {{"text", "quote \" apostrophe ' </script><script>alert(1)</script> \u2028 \u2029 back\\slash"},
                          {"nested", Json::array({"\\u0000", "${x}", "`"})}};
    emit(app, "test-event", payload);
    // Delivery to the page is not immediate, so it is waited for; the exact count also fails if
    // the event arrives twice.
    ASSERT_TRUE(page_has(view, "window.received.length === 1"));
    EXPECT_EQ(parse_json_strict(run_in_page(view, "return JSON.stringify(window.received[0]);")).value_or(Json()),
              payload);
  }
  {
    SCOPED_TRACE("documents of another origin");
    // The navigation guard refuses a move of the window to another origin before anything loads;
    // a later same-document step shows the window is still on the interface.
    ASSERT_EQ(run_in_page(view, "location.href = 'vorn-app://elsewhere/index.html'; return 'sent';"), "sent");
    ASSERT_EQ(run_in_page(view, "location.hash = 'after'; return 'sent';"), "sent");
    ASSERT_TRUE(page_has(view, "location.hash === '#after'"));
    EXPECT_EQ(run_in_page(view, "return location.origin + ' ' + String(window.probeReady);"),
              "vorn-app://localhost true");
  }
  {
    SCOPED_TRACE("a vorn: link handed to the application reaches the page as a deep-link event");
    ASSERT_EQ(run_in_page(view,
                          "window.links = []; window.__VORN_NATIVE__.listen('deep-link', (p) => window.links.push(p));"
                          "return 'listening';"),
              "listening");
    // The section is lowercased and the closing slash dropped, so Settings/item-1/ arrives as
    // "settings" and "item-1". The listener is registered first because the event could otherwise
    // pass before anyone records it.
    GFile* link = g_file_new_for_uri("vorn://Settings/item-1/");
    g_application_open(g_application_get_default(), &link, 1, "");
    g_object_unref(link);
    ASSERT_TRUE(page_has(view, "window.links.length === 1"));
    EXPECT_EQ(run_in_page(view, "return JSON.stringify(window.links[0]);"), R"({"section":"settings","id":"item-1"})");
  }
  {
    SCOPED_TRACE("the content policy");
    EXPECT_EQ(run_in_page(view, "return String(window.inlineScriptRan);"), "undefined");
    EXPECT_EQ(run_in_page(view, "return (await window.fetchOutcomes).join(' ');"), "blocked blocked");
    // Filtering the two expected names keeps their order fixed, however the violations came in,
    // and ignores violations of other directives.
    EXPECT_EQ(run_in_page(view,
                          "return ['connect-src', 'script-src-elem'].filter("
                          "(d) => window.policyViolations.includes(d)).join(' ');"),
              "connect-src script-src-elem");
  }
  {
    SCOPED_TRACE("a document of another origin, even holding the key, never reaches the dispatcher");
    const auto before = dispatched.size();
    // The base address gives the document its foreign origin without any network request.
    ASSERT_TRUE(load_and_wait(view, [&] { webkit_web_view_load_html(view, "<p>elsewhere</p>", "http://other.test/"); }));
    ASSERT_EQ(run_in_page(view, "return location.origin;"), "http://other.test");
    EXPECT_EQ(run_in_page(view, "return typeof window.__VORN_NATIVE__;"), "undefined");
    // The real key is sent so that only the origin is left to cause the refusal; a wrong key would
    // give the same sentence and prove nothing.
    const std::string message = dump_compact(
        Json{{"key", app.shell()->channel_key()}, {"name", "folders_list"}, {"args", Json::object()}});
    EXPECT_EQ(run_in_page(view,
                          "return await window.webkit.messageHandlers.vornChannel.postMessage(" + js_string(message) +
                              ").catch((error) => error.message);",
                          shell::bridge_world.data()),
              dump_compact(failure("this page may not call the application")));
    EXPECT_EQ(dispatched.size(), before);
  }
}

TEST(ShellWindow, ChannelEventsPolicyAndExitOrder) {
  PrivateHome home;
  // Start-up reads the settings, so the file has to exist before run is called.
  write_file(home.data_dir() / "settings.json",
             R"({"folders": [{"id": "f-1", "path": "/tmp/project", "name": "project"}]})");
  std::vector<std::string> dispatched;
  std::vector<std::string> stops;
  // The inner function keeps only the pointer to the name, which is sound for string literals
  // because they last as long as the program.
  auto record = [&stops](const char* name) { return [&stops, name](AppState&) { stops.emplace_back(name); }; };

  RunOptions options;
  options.assets = &fixture_assets();
  options.return_after_exit = true;
  options.stops = {record("sessions"), record("terminals"),   record("previews"), record("agent streams"),
                   record("live streams"), record("boxes"), record("browser")};
  // Recording comes before the handler so that calls that fail are listed too; the real handler
  // still gives the answer.
  options.dispatch = [&dispatched](App& app, shell::Call& call) {
    dispatched.push_back(call.name);
    return invoke_handler(app, call);
  };
  // The guard as the application installs it, except that one foreign test document may load, so
  // the channel's own refusal of other origins can be shown behind it.
  options.navigation = [](std::string_view label, std::string_view url) {
    // The slash after the host is part of the match, so a longer host that merely starts the same
    // way still goes to the guard. The live-page flag is read on each navigation, which is how the
    // scenario can switch it on midway.
    if (url.starts_with("http://other.test/")) return true;
    return guard_main_navigation(label, url, page_frame_live_flag().load(), "vorn-app").allow;
  };
  options.after_setup = [&dispatched](App& app) {
    scenario(app, dispatched);
    // Quitting is what ends run, and the stops are checked only after it has returned.
    app.shell()->quit();
  };
  char name[] = "shell_window_test";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(run(1, argv, std::move(options)), 0);
  // Comparing the whole list shows that each stop ran exactly once and in the order it was given.
  EXPECT_EQ(stops, (std::vector<std::string>{"sessions", "terminals", "previews", "agent streams", "live streams",
                                             "boxes", "browser"}));
}

}  // namespace
}  // namespace vorn::testing
