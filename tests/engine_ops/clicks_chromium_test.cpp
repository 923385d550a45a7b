// One click through the engine does what one person's click does, on a real headless Chromium:
// the widgets component libraries build (menus on pointerdown, tabs on mousedown, custom selects,
// checkboxes, links with an analytics listener, a button that reacts late) get pointerdown,
// mousedown, pointerup, mouseup and click, in that order and once, whether or not the page listens
// for clicks above them; a click that opens a new tab shows its page there. A real press leaves the
// page's own loops running and lands on the control named or on nothing, however the page moves.
// Pages built from real component libraries get the same, and their selects and sliders are set.
#include "engine/support/rig_test.hpp"
#include "engine/executor.hpp"
#include "engine/op_steps.hpp"
#include "engine/page_scripts.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <set>

namespace vorn::engine {
namespace {

// The seed a generated test replays when the variable names one, else a new one.
unsigned seed_from(const char* variable) {
  const char* named = std::getenv(variable);
  return named ? static_cast<unsigned>(std::stoul(named)) : std::random_device{}();
}

using testing::html;

// A select that cannot be set, and the failure it answers.
struct UnsetCase {
  const char* named;
  const char* option;
  bool locked;
  const char* detail;
};

class Clicks : public testing::RigTest {
 protected:
  void leaves_unset_controls_as_they_were(const char* path, const std::vector<UnsetCase>& cases);
};

// Every control marked data-log writes the person's events it gets into window.seen.
constexpr const char* event_log =
    "<script>window.seen = []; for (const el of document.querySelectorAll('[data-log]')) for (const type of "
    "['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click']) el.addEventListener(type, () => seen.push(type));"
    "</script>";

// Above the widget: React's root listeners, a document click listener, or nothing.
enum class Above { react_root, document_listener, none };

std::string listeners_above(Above above) {
  switch (above) {
    case Above::react_root:
      return "<script>for (const type of ['click', 'pointerdown', 'mousedown', 'pointerup', 'mouseup'])"
             "document.getElementById('root').addEventListener(type, (e) => window.dispatch?.(type, e));</script>";
    case Above::document_listener:
      return "<script>document.addEventListener('click', (e) => { window.outside = !e.target.closest('#root'); });</script>";
    case Above::none:
      return "";
  }
  return "";
}

// How the widget's own handler is reached: through the root's delegation (as React does) or as a
// listener of its own.
std::string handler(Above above, const std::string& id, const std::string& type, const std::string& body) {
  if (above == Above::react_root)
    return "<script>window.dispatch = (type, e) => { if (type === '" + type + "' && e.target.closest('#" + id + "')) { " +
           body + " } };</script>";
  return "<script>document.getElementById('" + id + "').addEventListener('" + type + "', () => { " + body + " });</script>";
}

TEST_F(Clicks, EachWidgetGetsOnePersonsClick) {
  const Json person = Json::array({"pointerdown", "mousedown", "pointerup", "mouseup", "click"});
  struct Case {
    std::string name;
    std::string body;                 // inside <div id=root>, with its scripts after it
    std::vector<std::string> clicks;  // the controls clicked in turn, by text or name
    std::string done;                 // true once the widget did what a person's click does
  };
  std::vector<Case> cases;
  const std::pair<Above, const char*> aboves[] = {{Above::react_root, "React's root listeners"},
                                                  {Above::document_listener, "a document click listener"},
                                                  {Above::none, "no listener above"}};
  for (const auto& [above, named] : aboves) {
    cases.push_back({std::string("a menu opening on pointerdown, ") + named,
                     "<button type=button id=opener data-log>Account</button><ul id=menu hidden><li role=menuitem>Profile</li></ul>"
                     "</div>" + listeners_above(above) + handler(above, "opener", "pointerdown", "menu.hidden = !menu.hidden;"),
                     {"Account"},
                     "!menu.hidden"});
    cases.push_back({std::string("a tab switching on mousedown, ") + named,
                     "<div role=tablist><button role=tab aria-selected=true>Details</button>"
                     "<button role=tab id=reviews data-log>Reviews</button></div><p id=panel>About the kettle</p>"
                     "</div>" + listeners_above(above) +
                         handler(above, "reviews", "mousedown", "panel.textContent = 'Four reviews';"),
                     {"Reviews"},
                     "panel.textContent === 'Four reviews'"});
  }
  cases.push_back({"a custom select opening on mousedown",
                   "<button type=button role=combobox id=size data-log>Choose a size</button>"
                   "<div role=listbox id=sizes hidden><div role=option data-log>Small</div><div role=option data-log>Large</div></div>"
                   "</div><script>size.addEventListener('mousedown', () => sizes.hidden = !sizes.hidden);"
                   "sizes.addEventListener('click', (e) => { size.textContent = e.target.textContent; sizes.hidden = true; });</script>",
                   {"Choose a size", "Large"},
                   "size.textContent === 'Large' && sizes.hidden"});
  cases.push_back({"a checkbox", "<label><input type=checkbox name=news data-log> Send me news</label></div>",
                   {"news"},
                   "document.querySelector('[name=news]').checked"});
  cases.push_back({"a button saving its draft a moment later",
                   "<p id=saved>0</p><button type=button id=draft data-log>Save draft</button></div>"
                   "<script>draft.addEventListener('click', () => setTimeout(() => saved.textContent = +saved.textContent + 1, 1500));"
                   "</script>",
                   {"Save draft"},
                   "saved.textContent === '1'"});

  int page = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Json view = show("/widget-" + std::to_string(++page),
                     "<!doctype html><title>Widget</title><div id=root>" + item.body + event_log);
    for (const auto& label : item.clicks) {
      SCOPED_TRACE(label);
      page_value("window.seen = []; 0");
      Json clicked = answer("click", control(view, label));
      ASSERT_EQ(clicked["ok"], true) << clicked.dump();
      // Every event the click made was made before it answered.
      EXPECT_EQ(page_value("window.seen"), person);
      view = clicked["view"];
    }
    EXPECT_TRUE(testing::eventually([&] { return page_value(item.done) == true; }));
    // Nothing comes twice, however late the page reacts.
    EXPECT_EQ(page_value("window.seen"), person);
    EXPECT_EQ(page_value(item.done), true);
  }
}

// React 19 from the interface's own packages, its CommonJS files given a small `require`.
std::string react_scripts(standin::Server& server) {
  const std::pair<const char*, const char*> modules[] = {
      {"react", "react/cjs/react.production.js"},
      {"scheduler", "scheduler/cjs/scheduler.production.js"},
      {"react-dom", "react-dom/cjs/react-dom.production.js"},
      {"react-dom/client", "react-dom/cjs/react-dom-client.production.js"},
  };
  std::string tags =
      "<script>const modules = {}; const made = {};"
      "function define(name, body) { modules[name] = body; }"
      "function require(name) { if (!made[name]) { const module = { exports: {} }; made[name] = module;"
      " modules[name](module, module.exports, require); } return made[name].exports; }</script>";
  for (const auto& [name, file] : modules) {
    std::string path = std::string("/npm/") + name + ".js";
    std::string source = "define(\"" + std::string(name) + "\", function (module, exports, require) {\n" +
                         testing::read_file(std::filesystem::path(VORN_SOURCE_DIR) / "ui/node_modules" / file) + "\n});";
    server.route("GET", path, [source](const standin::Request&) {
      return standin::Reply{200, source, {{"Content-Type", "text/javascript"}}};
    });
    tags += "<script src=\"" + path + "\"></script>";
  }
  return tags;
}

// A React counter beside the loops a page keeps going from their own callbacks: a zero timer, a
// 4 ms timer, animation frames, a message channel's ping-pong and a 100 ms poll. Three real
// presses later, each loop still runs.
TEST_F(Clicks, ThePagesOwnLoopsRunOnAfterClicks) {
  Json view = show("/loops", "<!doctype html><title>Loops</title><div id=root></div><p id=count>0</p>" +
                                 react_scripts(rig.site().server()) +
                                 "<script>window.runs = { zero: 0, timer: 0, frame: 0, message: 0, poll: 0 };"
                                 "(function zero() { runs.zero++; setTimeout(zero, 0); })();"
                                 "(function timer() { runs.timer++; setTimeout(timer, 4); })();"
                                 "(function frame() { runs.frame++; requestAnimationFrame(frame); })();"
                                 "const channel = new MessageChannel();"
                                 "channel.port1.onmessage = () => { runs.message++; channel.port2.postMessage(0); };"
                                 "channel.port2.postMessage(0);"
                                 "(function poll() { runs.poll++; setTimeout(poll, 100); })();"
                                 "const { createElement: h, useState, useEffect } = require('react');"
                                 "function Counter() { const [n, setN] = useState(0);"
                                 " useEffect(() => { count.textContent = String(n); }, [n]);"
                                 " return h('button', { type: 'button', onClick: () => setN((m) => m + 1) }, 'Add one'); }"
                                 "require('react-dom/client').createRoot(root).render(h(Counter));</script>");
  ASSERT_TRUE(testing::eventually([&] { return page_value("document.querySelector('#root button') !== null") == true; }));
  view = answer("read")["view"];
  for (int press = 1; press <= 3; ++press) {
    Json clicked = answer("click", control(view, "Add one"));
    ASSERT_EQ(clicked["ok"], true) << clicked.dump();
    EXPECT_EQ(clicked["how"], "trusted");
    view = clicked["view"];
  }
  EXPECT_TRUE(testing::eventually([&] { return page_value("count.textContent") == "3"; }));
  const Json then = page_value("({ ...runs })");
  for (const auto& [loop, runs] : then.items()) {
    SCOPED_TRACE(loop);
    EXPECT_TRUE(testing::eventually([&] { return page_value("runs." + loop) > runs; }));
  }
}

// Pages nobody listed: each of the page's listeners on the way of a press (on the window and the
// document in capture, on the body, on the control) may stop, stop at once or cancel the event it
// gets; the control may take the mouse from the page on its pointerdown (a modal), pulse for ever,
// or rise under the hover. Whatever the page does, one click is one press on the control: the
// page's first listener sees its start once, real, and no event of it made by script.
TEST_F(Clicks, AnyPageSeesOnePressStartedOnTheControl) {
  const unsigned seed = seed_from("VORN_PRESS_SEED");
  SCOPED_TRACE("VORN_PRESS_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  const char* types[] = {"pointerdown", "mousedown", "pointerup", "mouseup", "click"};
  const char* places[] = {"window, true", "document, true", "document.body, false", "control, false"};
  const char* doings[] = {"e.stopImmediatePropagation()", "e.stopPropagation()", "e.preventDefault()", "0"};
  for (int page = 0; page < 12; ++page) {
    std::string listeners;
    std::string shape = "page " + std::to_string(page) + ":";
    for (const char* type : types)
      for (const char* place : places)
        if (chance(25)) {
          const char* doing = doings[random() % std::size(doings)];
          std::string at = place;
          listeners += at.substr(0, at.find(',')) + ".addEventListener('" + type + "', (e) => " + doing + ", " +
                       at.substr(at.find(' ') + 1) + ");";
          shape += std::string(" ") + type + " on " + at.substr(0, at.find(',')) + " " + doing + ";";
        }
    std::string style = "#control { margin: 40px; }";
    if (chance(30)) {
      listeners += "control.addEventListener('pointerdown', () => { document.body.style.pointerEvents = 'none'; });";
      shape += " modal;";
    }
    if (chance(30)) {
      style += "@keyframes pulse { to { transform: scale(1.2); } } #control { animation: pulse 0.4s infinite alternate; }";
      shape += " pulsing;";
    } else if (chance(30)) {
      style += "#control:hover { transform: translateY(-3px); }";
      shape += " rising;";
    }
    SCOPED_TRACE(shape);
    // The page's first listener logs every press event it gets, with whether a person made it.
    Json view = show("/any-press-" + std::to_string(page),
                     "<!doctype html><title>Any</title><script>window.log = [];"
                     "for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'])"
                     " addEventListener(type, (e) => log.push([type, e.isTrusted, !!e.target.closest?.('#control')]), true);"
                     "</script><style>" + style + "</style><button type=button id=control>Go on</button><script>" +
                         listeners + "</script>");
    Json clicked = answer("click", control(view, "Go on"));
    ASSERT_EQ(clicked["ok"], true) << clicked.dump();
    EXPECT_EQ(clicked["how"], "trusted");
    const Json log = page_value("log");
    int starts = 0;
    for (const auto& entry : log) {
      EXPECT_EQ(entry[1], true) << log.dump();
      if (entry[0] != "pointerdown") continue;
      ++starts;
      EXPECT_EQ(entry[2], true) << log.dump();
    }
    EXPECT_EQ(starts, 1) << log.dump();
  }
}

// The ordinary pages bundled from their npm packages (tests/pages), served by the fixture site
// under /pages/; false when the build has none.
bool serve_ordinary_pages(standin::Server& server) {
  const std::filesystem::path folder = std::filesystem::path(VORN_BINARY_DIR) / "ordinary-pages";
  if (!std::filesystem::exists(folder / "mui.html")) return false;
  const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"}, {".css", "text/css"}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const auto type = types.find(entry.path().extension().string());
    const std::string content_type = type == types.end() ? "application/octet-stream" : type->second;
    const std::string body = testing::read_file(entry.path());
    server.route("GET", "/pages/" + entry.path().lexically_relative(folder).generic_string(),
                 [body, content_type](const standin::Request&) {
                   return standin::Reply{200, body, {{"Content-Type", content_type}}};
                 });
  }
  return true;
}

// The control of a reading that a person would name by `label`: its text, name or label.
Json named_control(const Json& view, const std::string& label) {
  for (const auto& record : view["elements"])
    if (record["text"] == label || record["name"] == label || record["label"] == label)
      return Json{{"ref", record["ref"]}, {"fp", engine::fingerprint(record)}};
  ADD_FAILURE() << "no control " << label << " in " << view.dump();
  return Json{{"ref", 1}, {"fp", ""}};
}

// Pages built from MUI, Radix, Mantine and Ant Design on React 19, Naive UI on Vue and bits-ui on
// Svelte, with GSAP's ticker running on animation frames: each control gets one person's use of it
// through the operation named for its kind (a click, or a select for a select or a slider), the
// page sees that use's events once each on that control, the control does its job, and the ticker
// still runs afterwards. A thumb of a two-thumb slider goes as far as the other and never moves it.
TEST_F(Clicks, ComponentLibraryControlsGetOnePersonsUse) {
  ASSERT_TRUE(serve_ordinary_pages(rig.site().server()))
      << "the ordinary pages are not bundled: run scripts/install-deps, then build";
  const std::vector<std::string> person = {"pointerdown", "mousedown", "pointerup", "mouseup", "click"};
  // The events a control (named by the page's data-control) saw, in order.
  const auto on = [](const std::string& control, const std::vector<std::string>& types) {
    Json seen = Json::array();
    for (const auto& type : types) seen.push_back(Json::array({control, type}));
    return seen;
  };
  const auto then = [](Json first, const Json& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  struct Use {
    std::string operation;  // click, or select with `option`
    std::string named;      // the control's text, name or label
    std::string option;
    Json seen;              // every press event the page saw, as [control, type], in order
    std::string done;       // true once the control did its job
    Json value = nullptr;   // a slider's value reached, when not the option: a neighbouring thumb stops it
    bool chosen_already = false;  // a select whose option is chosen already: nothing is pressed
  };
  struct Page {
    std::string path;
    std::vector<Use> uses;
  };
  const std::string list_open = "document.querySelector('[role=listbox]') !== null";
  // A frame's own inline pointer setting is `value`, and nothing else.
  const auto frame_style = [](const std::string& id, const std::string& value) {
    return "document.getElementById('" + id + "').style.cssText === 'pointer-events: " + value + ";'";
  };
  // The same events made by script: a field (a checkbox, a switch) is clicked by script.
  const auto by_script = [&](const std::string& control, const std::vector<std::string>& types) {
    Json seen = on(control, types);
    for (auto& event : seen) event.push_back("script");
    return seen;
  };
  // A closed menu's layer over the page goes after its closing transition: a press before then
  // lands on it, as a person's does.
  const std::string menu_gone = "document.querySelector('.MuiModal-root') === null";
  // Naive UI's list fades out over the tabs: a press before it has gone lands on it.
  const std::string naive_menu_gone = "(tab => { const box = tab.getBoundingClientRect();"
                                      " return tab.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)); })"
                                      "(document.querySelector('[data-name=reviews]'))";
  // MUI's buttons and tabs show their words in capitals, and the reading gives them as shown.
  const Page pages[] = {
      {"/pages/mui.html",
       {
           {"click", "SAVE DRAFT", "", on("save", person), "state.saved === 1"},
           {"click", "Weekly digest", "", by_script("digest", person), "state.digest === true"},
           {"click", "Dark mode", "", by_script("dark", person), "state.dark === true"},
           {"click", "REVIEWS", "", on("reviews", person), "state.tab === 1"},
           {"click", "ACCOUNT", "", on("account", person), "document.querySelector('[role=menu]') !== null"},
           {"click", "Profile", "", on("profile", person), "state.menu === 'profile' && " + menu_gone},
           // The list opens on mousedown over the page, where the release lands.
           {"click", "Size", "", on("size", {"pointerdown", "mousedown"}), list_open},
           {"click", "Large", "", on("large", person), "state.size === 'large' && " + menu_gone},
           {"select", "Size", "Medium", then(on("size", {"pointerdown", "mousedown"}), on("medium", person)),
            "state.size === 'medium'"},
           {"select", "Volume", "35", Json::array(), "state.volume === 35"},
           // A thumb stops at its neighbour, never pushing it nor taking its place.
           {"select", "Opens at", "12", Json::array(), "state.hours.join() === '12,17'"},
           {"select", "Opens at", "20", Json::array(), "state.hours.join() === '17,17'", 17},
           {"select", "Closes at", "22", Json::array(), "state.hours.join() === '17,22'"},
       }},
      {"/pages/radix.html",
       {
           // Radix opens its list on pointerdown and cancels it, so no mouse events follow; the
           // list opens with the chosen option over the trigger, where the release lands, and
           // Radix takes a release that near its press for no choice.
           {"click", "Fruit", "", then(on("fruit", {"pointerdown"}), on("apple", {"pointerup"})), list_open},
           {"click", "Banana", "", on("banana", {"pointerdown", "mousedown", "pointerup"}), "state.fruit === 'banana'"},
           {"select", "Fruit", "Cherry",
            then(then(on("fruit", {"pointerdown"}), on("banana", {"pointerup"})), on("cherry", {"pointerdown", "mousedown", "pointerup"})),
            "state.fruit === 'cherry'"},
           {"select", "Level", "18", Json::array(), "state.level === 18"},
           {"select", "Lowest price", "30", Json::array(), "state.price.join() === '30,80'"},
           {"select", "Lowest price", "95", Json::array(), "state.price.join() === '80,80'", 80},
           {"select", "Highest price", "90", Json::array(), "state.price.join() === '80,90'"},
       }},
      // A read-only <input role=combobox> whose list opens on its click, in a portal.
      {"/pages/mantine.html",
       {
           {"select", "Country", "Chile", then(on("country", person), on("chile", person)), "state.country === 'Chile'"},
           // Mantine takes a chosen option back when it is pressed again: a person leaves it so.
           {"select", "Country", "Chile", Json::array(), "state.country === 'Chile'", nullptr, true},
       }},
      // The same field opening its list on mousedown; the options a person sees have no role.
      {"/pages/antd.html",
       {
           {"select", "City", "Oslo", then(on("city", person), on("oslo", person)), "state.city === 'oslo'"},
           {"click", "City", "", by_script("city", person), "document.querySelector('[data-control=city] input').ariaExpanded === 'true'"},
           {"click", "Rome", "", on("rome", person), "state.city === 'rome'"},
       }},
      // Naive UI on Vue: a select's box, tabs and a switch that carry no role a control has.
      {"/pages/naive.html",
       {
           {"click", "Pick a colour", "", on("colour", person), "document.querySelector('.n-base-select-menu') !== null"},
           {"click", "Blue", "", on("blue", person), "state.colour === 'blue' && " + naive_menu_gone},
           {"click", "Reviews", "", on("reviews", person), "state.tab === 'reviews'"},
           {"click", "Alerts", "", on("alerts", person), "state.alerts === true"},
           // The select's box, named by the colour it shows, set by the option's words.
           {"select", "Blue", "Coral", then(on("colour", person), on("coral", person)),
            "state.colour === 'coral' && " + naive_menu_gone},
           // Its list opened by a click first: only the option is pressed.
           {"click", "Coral", "", on("colour", person), "document.querySelector('.n-base-select-option') !== null"},
           {"select", "Coral", "Amber", on("amber", person), "state.colour === 'amber' && " + naive_menu_gone},
       }},
      // bits-ui on Svelte: a modal menu opening on pointerdown, its release landing on <html>.
      {"/pages/bitsui.html",
       {
           {"click", "Options", "", on("options", {"pointerdown", "mousedown"}),
            "state.menu === true && document.querySelectorAll('[role=menuitem]').length === 2"},
           {"click", "Rename", "", on("rename", person), "state.chosen === 'rename' && state.menu === false"},
       }},
      {"/pages/shapes.html",
       {
           // The gallery's own capture listener on window takes every pointerdown in it from the page.
           {"click", "Add to favourites", "", on("favourite", person), "state.favourites === 1 && state.gestures === 1"},
           {"click", "Claim offer", "", on("claim", person), "state.claims === 1"},
           // Each frame's pointer setting as its page left it: the handler's own, the other one's back.
           {"click", "Use the map", "", on("use-map", person), "state.map === 'on' && " + frame_style("map", "auto") +
            " && " + frame_style("chart", "auto")},
           {"click", "Lock the chart", "", on("lock-chart", person), "state.chart === 'locked' && " +
            frame_style("chart", "none") + " && " + frame_style("map", "auto")},
           // Modal from its pointerdown on: the release lands on <html>, and nothing toggles it shut.
           {"click", "Options", "", on("options", {"pointerdown", "mousedown"}), "state.menu === true"},
       }},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.path);
    // Clicks are rate-limited as navigations are, and the pages together make more than a minute allows.
    rig.forget_rate_window();
    Json opened = answer("open", Json{{"url", rig.site().url("a", page.path)}});
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    ASSERT_TRUE(testing::eventually([&] { return page_value("document.querySelector('[data-control]') !== null") == true; }));
    Json view = answer("read")["view"];
    for (const auto& use : page.uses) {
      SCOPED_TRACE(use.operation + " " + use.named);
      page_value("window.seen = []; 0");
      Json fields = named_control(view, use.named);
      if (use.operation == "select") fields["option"] = use.option;
      Json used = answer(use.operation, fields);
      ASSERT_EQ(used["ok"], true) << used.dump();
      if (use.seen.empty() && !use.chosen_already) {
        EXPECT_EQ(used["value"], use.value.is_null() ? Json(std::stod(use.option)) : use.value);
      }
      EXPECT_TRUE(testing::eventually([&] { return page_value(use.done) == true; })) << use.done;
      // Nothing comes twice, nor lands on another control, however late the page reacts.
      EXPECT_EQ(page_value("window.seen"), use.seen);
      view = used["view"];
    }
    // GSAP's ticker runs on the page's animation frames: every use left them coming.
    const Json ticks = page_value("window.ticks");
    EXPECT_TRUE(testing::eventually([&] { return page_value("window.ticks") > ticks; }));
  }
}

// Random walks of selects on the two thumbs of Radix's and MUI's range sliders, any value of the
// scale asked of either thumb: each answer is the value asked, or the other thumb's when the
// value lies beyond it, the thumb named shows that value and the other thumb never moves.
TEST_F(Clicks, AThumbNeverMovesTheOtherThumb) {
  ASSERT_TRUE(serve_ordinary_pages(rig.site().server()))
      << "the ordinary pages are not bundled: run scripts/install-deps, then build";
  const unsigned seed = seed_from("VORN_THUMB_SEED");
  SCOPED_TRACE("VORN_THUMB_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  struct Slider {
    const char* path;
    const char* low;    // the thumbs' labels
    const char* high;
    const char* state;  // the page's record of both values
    int most;           // the scale runs from 0, in steps of 1
  };
  const Slider sliders[] = {{"/pages/radix.html", "Lowest price", "Highest price", "state.price", 100},
                            {"/pages/mui.html", "Opens at", "Closes at", "state.hours", 24}};
  for (const auto& slider : sliders) {
    SCOPED_TRACE(slider.path);
    Json opened = answer("open", Json{{"url", rig.site().url("a", slider.path)}});
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    ASSERT_TRUE(testing::eventually([&] { return page_value("document.querySelector('[role=slider], input[type=range]') !== null") == true; }));
    Json view = answer("read")["view"];
    // The values the page starts with, as its thumbs state them.
    int values[2] = {-1, -1};
    for (const auto& record : view["elements"]) {
      if (record["label"] == slider.low) values[0] = std::stoi(record["value"].get<std::string>());
      if (record["label"] == slider.high) values[1] = std::stoi(record["value"].get<std::string>());
    }
    ASSERT_GE(values[0], 0);
    ASSERT_GE(values[1], 0);
    for (int step = 0; step < 8; ++step) {
      const int thumb = static_cast<int>(random() % 2);
      const int asked = static_cast<int>(random() % (slider.most + 1));
      const int reached = thumb == 0 ? std::min(asked, values[1]) : std::max(asked, values[0]);
      SCOPED_TRACE(std::string(thumb == 0 ? slider.low : slider.high) + " " + std::to_string(asked));
      Json fields = named_control(view, thumb == 0 ? slider.low : slider.high);
      fields["option"] = std::to_string(asked);
      Json used = answer("select", fields);
      ASSERT_EQ(used["ok"], true) << used.dump();
      EXPECT_EQ(used["value"], reached);
      values[thumb] = reached;
      const std::string both = std::to_string(values[0]) + "," + std::to_string(values[1]);
      // A thumb moved by nothing leaves the page's record as it was, if there was one.
      EXPECT_TRUE(testing::eventually([&] {
        return page_value("(" + std::string(slider.state) + " ?? [" + both + "]).join() === '" + both + "'") == true;
      })) << page_value("JSON.stringify(" + std::string(slider.state) + ")").dump();
      view = used["view"];
    }
  }
}

// A drawn select or slider that cannot be set answers so and leaves the page as it had it: a list
// opened for an option it does not show is closed again, and on a locked page, whose scripts are
// stopped and so cannot draw a list or move a thumb, nothing is pressed at all. The cases of a page
// run in order on one engine, the locked ones last: the lock stays.
void Clicks::leaves_unset_controls_as_they_were(const char* path, const std::vector<UnsetCase>& cases) {
  ASSERT_TRUE(serve_ordinary_pages(rig.site().server()))
      << "the ordinary pages are not bundled: run scripts/install-deps, then build";
  Json opened = answer("open", Json{{"url", rig.site().url("a", path)}});
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  ASSERT_TRUE(testing::eventually([&] { return page_value("document.querySelector('[data-control]') !== null") == true; }));
  // No list of either library shown, its closing fade over (Naive UI keeps its list, hidden).
  const std::string no_list = "![...document.querySelectorAll('[role=listbox], .n-base-select-menu')]"
                              ".some((list) => { const box = list.getBoundingClientRect(); return box.width > 0 && box.height > 0; })";
  for (const auto& item : cases) {
    SCOPED_TRACE(std::string(item.named) + " " + item.option);
    if (item.locked) {
      ASSERT_EQ(answer("lock")["ok"], true);
    }
    const Json view = answer("read")["view"];
    const Json before = page_value("JSON.stringify(window.state)");
    page_value("window.seen = []; 0");
    Json fields = named_control(view, item.named);
    fields["option"] = item.option;
    Json used = answer("select", fields);
    EXPECT_EQ(used["code"], "action_failed") << used.dump();
    EXPECT_EQ(used["detail"], item.detail) << used.dump();
    EXPECT_TRUE(testing::eventually([&] { return page_value(no_list) == true; }));
    EXPECT_EQ(page_value("JSON.stringify(window.state)"), before);
    // A locked page is not pressed at all.
    if (item.locked) {
      EXPECT_EQ(page_value("window.seen"), Json::array());
    }
  }
}

TEST_F(Clicks, ADrawnControlThatCannotBeSetIsLeftAsItWas) {
  leaves_unset_controls_as_they_were("/pages/radix.html",
                                     {{"Fruit", "Durian", false, "no_option"},
                                      {"Fruit", "Cherry", true, "locked"},
                                      {"Level", "10", true, "not_reached"}});
}

// Naive UI's select box carries no role: it is opened and shut as a person does it all the same.
TEST_F(Clicks, ASelectBoxWithNoRoleThatCannotBeSetIsLeftAsItWas) {
  leaves_unset_controls_as_they_were("/pages/naive.html",
                                     {{"Pick a colour", "Durian", false, "no_option"},
                                      {"Pick a colour", "Blue", true, "locked"}});
}

// Random uses of the corpus's controls, in random order on each page: a select of any of a drawn
// select's options or of one it lacks, a slider set to any value of its scale, a click on a switch
// or a tab. Whatever came before, each use is one person's use: every press event the page saw
// came once to each control, only to the control used (and the option chosen), and from a person
// (a field's own input is pressed by script); the answer is true and the control did its job; a
// select asked for the option it shows is left as it is; a select that could not be set answers
// so, with the page as it was and no list left open.
TEST_F(Clicks, RandomUsesOfLibraryControlsAreEachOnePersonsUse) {
  ASSERT_TRUE(serve_ordinary_pages(rig.site().server()))
      << "the ordinary pages are not bundled: run scripts/install-deps, then build";
  const unsigned seed = seed_from("VORN_CONTROL_SEED");
  SCOPED_TRACE("VORN_CONTROL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  enum class Kind { drawn_select, slider, toggle };
  struct Control {
    Kind kind;
    std::string find;     // a drawn select: the page's selector of the box; else its text, name or label
    std::string watched;  // its data-control, or "" when the page does not watch it
    std::vector<std::string> options;  // a select's options as shown; a slider's lowest, highest, step and first value
    std::string state;                 // the page's record of its value
    bool lower = false;                // the select records its option in lower case
    bool by_script = false;            // a field's own input: pressed by script
  };
  struct Page {
    std::string path;
    std::vector<Control> controls;
  };
  const Page pages[] = {
      {"/pages/mui.html",
       {{Kind::drawn_select, "[data-control=size]", "size", {"Medium", "Large"}, "state.size", true},
        {Kind::slider, "Volume", "", {"0", "100", "5", "20"}, "state.volume"},
        {Kind::toggle, "Dark mode", "dark", {}, "state.dark", false, true},
        {Kind::toggle, "REVIEWS", "reviews", {}, "state.tab === 1"}}},
      {"/pages/radix.html",
       {{Kind::drawn_select, "[data-control=fruit]", "fruit", {"Apple", "Banana", "Cherry"}, "state.fruit", true},
        {Kind::slider, "Level", "", {"0", "50", "2", "40"}, "state.level"}}},
      {"/pages/mantine.html",
       {{Kind::drawn_select, "[data-control=country]", "country", {"Austria", "Belgium", "Chile", "Denmark"},
         "state.country"}}},
      {"/pages/antd.html",
       {{Kind::drawn_select, "[data-control=city]", "city", {"Lisbon", "Madrid", "Oslo", "Rome"}, "state.city", true}}},
      {"/pages/naive.html",
       {{Kind::drawn_select, "[data-control=colour]", "colour", {"Amber", "Blue", "Coral"}, "state.colour", true},
        {Kind::toggle, "Alerts", "alerts", {}, "state.alerts"},
        {Kind::toggle, "Reviews", "reviews", {}, "state.tab === 'reviews'"}}},
  };
  const auto lowered = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // No list of any of the libraries shown (Naive UI keeps its list, hidden).
  const std::string no_list = "![...document.querySelectorAll('[role=listbox], .n-base-select-menu, .ant-select-dropdown')]"
                              ".some((list) => { const box = list.getBoundingClientRect();"
                              " return box.width > 0 && box.height > 0 && getComputedStyle(list).visibility !== 'hidden'; })";
  std::vector<std::size_t> order(std::size(pages));
  std::iota(order.begin(), order.end(), 0);
  std::ranges::shuffle(order, random);
  for (std::size_t which : order) {
    const Page& page = pages[which];
    SCOPED_TRACE(page.path);
    rig.forget_rate_window();
    Json opened = answer("open", Json{{"url", rig.site().url("a", page.path)}});
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    ASSERT_TRUE(testing::eventually([&] { return page_value("document.querySelector('[data-control]') !== null") == true; }));
    Json view = answer("read")["view"];
    for (int step = 0; step < 8; ++step) {
      const Control& used_control = page.controls[random() % page.controls.size()];
      Json fields;
      std::string done;       // true once the control did its job
      std::string option;     // the option or value asked
      std::string chosen;     // the data-control of the option pressed, when the page watches it
      bool lacking = false;   // a select asked for an option it does not have
      bool already = false;   // a select asked for the option it shows: nothing is pressed
      if (used_control.kind == Kind::drawn_select) {
        const Json ref = page_value("(box => { const el = box && (box.matches('[data-pa-ref]') ? box : box.querySelector('[data-pa-ref]'));"
                                    " return el ? Number(el.dataset.paRef) : 0; })(document.querySelector('" + used_control.find + "'))");
        ASSERT_TRUE(ref.is_number() && ref.get<int>() > 0) << used_control.find;
        for (const auto& record : view["elements"])
          if (record["ref"] == ref) fields = Json{{"ref", ref}, {"fp", engine::fingerprint(record)}};
        ASSERT_FALSE(fields.is_null()) << view.dump();
        lacking = random() % 5 == 0;
        option = lacking ? "Durian" : used_control.options[random() % used_control.options.size()];
        const std::string recorded = used_control.lower ? lowered(option) : option;
        chosen = lowered(option);
        done = used_control.state + " === '" + recorded + "' && " + no_list;
        already = !lacking && page_value(used_control.state) == recorded;
      } else if (used_control.kind == Kind::slider) {
        fields = named_control(view, used_control.find);
        const int low = std::stoi(used_control.options[0]);
        const int high = std::stoi(used_control.options[1]);
        const int step_size = std::stoi(used_control.options[2]);
        const int value = low + static_cast<int>(random() % ((high - low) / step_size + 1)) * step_size;
        option = std::to_string(value);
        // The page records a value once it changes.
        done = "(" + used_control.state + " ?? " + used_control.options[3] + ") === " + option;
      } else {
        fields = named_control(view, used_control.find);
        // A switch flips; a tab is shown.
        const bool flips = used_control.state.find("===") == std::string::npos;
        done = flips ? used_control.state + " === " + (page_value(used_control.state) == true ? "false" : "true")
                     : used_control.state;
      }
      const std::string operation = used_control.kind == Kind::toggle ? "click" : "select";
      SCOPED_TRACE(operation + " " + used_control.find + " " + option);
      if (operation == "select") fields["option"] = option;
      const Json state_before = page_value("JSON.stringify(window.state)");
      page_value("window.seen = []; 0");
      Json used = answer(operation, fields);
      if (lacking) {
        EXPECT_EQ(used["detail"], "no_option") << used.dump();
        EXPECT_TRUE(testing::eventually([&] { return page_value(no_list) == true; }));
        EXPECT_EQ(page_value("JSON.stringify(window.state)"), state_before);
      } else {
        ASSERT_EQ(used["ok"], true) << used.dump();
        if (used_control.kind == Kind::slider) {
          EXPECT_EQ(used["value"], std::stoi(option));
        }
        EXPECT_TRUE(testing::eventually([&] { return page_value(done) == true; })) << done;
      }
      // One press for a switch or a tab, two for a select (its box, then the option), one for a
      // select that lacks the option, none for a select that shows it already or for a slider
      // (set by keys): each press's events came once each, its start only to the control used or
      // the option chosen, from a person. A release lands where the press's end is: on what an
      // opening list put under the point (Radix's chosen option over its box).
      const Json seen = page_value("window.seen");
      const int presses = already || used_control.kind == Kind::slider ? 0
                          : used_control.kind == Kind::drawn_select && !lacking ? 2 : 1;
      std::map<std::string, int> of_type;
      std::set<std::pair<std::string, std::string>> once;
      for (const auto& event : seen) {
        const std::string control = event[0];
        const std::string type = event[1];
        ++of_type[type];
        const bool release = type == "pointerup" || type == "mouseup";
        if (!release) {
          EXPECT_TRUE(once.emplace(control, type).second) << seen.dump();
          EXPECT_TRUE(control == used_control.watched || (!lacking && control == chosen)) << seen.dump();
        }
        EXPECT_EQ(event.size() == 3, used_control.by_script) << seen.dump();
      }
      if (!used_control.watched.empty()) {
        EXPECT_EQ(of_type["pointerdown"], presses) << seen.dump();
      }
      for (const auto& [type, count] : of_type) EXPECT_LE(count, presses) << seen.dump();
      if (presses > 0 && !used_control.watched.empty()) {
        EXPECT_TRUE(once.contains({used_control.watched, "pointerdown"})) << seen.dump();
      }
      if (presses == 2) {
        EXPECT_TRUE(once.contains({chosen, "pointerdown"})) << seen.dump();
      }
      view = used["ok"] == true ? used["view"] : answer("read")["view"];
    }
    // GSAP's ticker runs on the page's animation frames: every use left them coming.
    const Json ticks = page_value("window.ticks");
    EXPECT_TRUE(testing::eventually([&] { return page_value("window.ticks") > ticks; }));
  }
}

// A feed putting a new row on top every 50 ms moves the named button down between the reading and
// the press, and now and then between the press and its release, which then gives the button no
// click, as it would a person's: the row opened is always the one named, and a click that opened
// nothing says so.
TEST_F(Clicks, ALiveFeedOpensTheRowNamed) {
  const std::string feed = "<!doctype html><title>Feed</title><ul id=feed></ul>"
                           "<script>window.opened = []; let last = 0;"
                           "function add() { const n = ++last; const row = document.createElement('li');"
                           " const open = document.createElement('button'); open.type = 'button';"
                           " open.textContent = 'Open item ' + n; open.onclick = () => opened.push(n);"
                           " row.append(open); feed.prepend(row); }"
                           "window.pressed = []; for (const type of ['pointerdown', 'pointerup', 'click'])"
                           " addEventListener(type, (e) => pressed.push([type, e.target.textContent.slice(0, 20), e.isTrusted]), true);"
                           "for (let i = 0; i < 30; i++) add();";
  struct Case {
    const char* name;
    std::string adds;
    int rounds;
    bool always_slips;
  };
  const Case cases[] = {
      {"a row every 50 ms", "setInterval(add, 50);", 40, false},
      // The release always lands on the row the press put above.
      {"a row added at each press", "addEventListener('pointerdown', add);", 3, true},
  };
  int page = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Json view = show("/feed-" + std::to_string(++page), feed + item.adds + "</script>");
    for (int round = 0; round < item.rounds; ++round) {
      SCOPED_TRACE(round);
      rig.forget_rate_window();
      view = answer("read")["view"];
      const Json& fifth = view["elements"][4];
      const std::string named = fifth["text"];
      page_value("window.opened = []; window.pressed = []; 0");
      Json clicked = answer("click", control(view, named));
      const Json named_row = Json::array({std::stoi(named.substr(named.rfind(' ') + 1))});
      // Where each event of the press landed says which way a wrong answer went.
      const Json pressed = page_value("window.pressed");
      if (clicked["ok"] == true) {
        EXPECT_EQ(page_value("window.opened"), named_row) << named << ": " << pressed.dump();
      } else {
        EXPECT_EQ(clicked["detail"], "slipped") << clicked.dump();
        EXPECT_EQ(page_value("window.opened"), Json::array()) << named << ": " << pressed.dump();
      }
      if (item.always_slips) {
        EXPECT_EQ(clicked["detail"], "slipped") << clicked.dump();
      }
    }
  }
}

// Chromium gone in the middle of a live feed: the click answers a failure, and reading the page
// fails the test with the engine's end reason instead of reading the ended engine's missing answer.
TEST_F(Clicks, AFeedWhoseBrowserWentFailsCleanly) {
  Json view = show("/feed-gone", "<!doctype html><title>Feed</title><ul id=feed></ul><script>let last = 0;"
                                 "function add() { const open = document.createElement('button');"
                                 " open.textContent = 'Open item ' + ++last; feed.prepend(open); }"
                                 "for (let i = 0; i < 5; i++) add(); setInterval(add, 50);</script>");
  const std::string named = view["elements"][2]["text"];
  rig.kill_chrome();
  rig.run(rig.handle().finished());
  Json clicked = answer("click", control(view, named));
  EXPECT_NE(clicked["ok"], true) << clicked.dump();
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter capture(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                        &failures);
    EXPECT_EQ(page_value("window.opened"), Json());
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("the engine ended, chrome_gone"), std::string::npos)
      << failures.GetTestPartResult(0).message();
}

// On the mouse's arrival over "Next", the page slides something else under the point: a
// "Delete everything" button, or a frame of another site. Neither ever gets the press.
TEST_F(Clicks, AControlSlidUnderThePointIsNeverPressed) {
  rig.site().server().route("GET", "/delete-frame", [](const standin::Request&) {
    return testing::html("<!doctype html><title>Other</title><button style='width: 100%; height: 100%'>Delete everything</button>"
                         "<script>for (const type of ['pointerdown', 'mousedown', 'click'])"
                         " document.querySelector('button').addEventListener(type, () => parent.postMessage(type, '*'));</script>");
  });
  struct Case {
    const char* name;
    std::string slid;
  };
  const Case cases[] = {
      {"a button", "<button id=over type=button onclick='deleted.push(\"click\")'>Delete everything</button>"},
      {"a frame of another site", "<iframe id=over src='" + rig.site().url("b", "/delete-frame") + "'></iframe>"},
  };
  int page = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Json view = show("/slide-" + std::to_string(++page),
                     "<!doctype html><title>Slide</title><style>#over { position: fixed; left: 0; top: 0; width: 400px;"
                     " height: 200px; border: 0; visibility: hidden }</style>"
                     "<button id=next type=button style='position: fixed; left: 100px; top: 80px'>Next</button>" + item.slid +
                     "<script>window.deleted = []; window.nexted = 0; next.onclick = () => nexted++;"
                     "addEventListener('message', (e) => deleted.push(e.data));"
                     "next.addEventListener('pointerover', () => { over.style.visibility = 'visible'; });</script>");
    Json clicked = answer("click", control(view, "Next"));
    EXPECT_EQ(clicked["ok"], true) << clicked.dump();
    EXPECT_EQ(page_value("window.nexted"), 1);
    EXPECT_EQ(page_value("window.deleted"), Json::array());
  }
}

// Another site's frame slides under the point after the press guard's last look at it, the moment
// the page can choose that no check can come after: the frame takes none of the press, and the
// control all of it. The guard's steps are taken one by one, as a real press takes them.
TEST_F(Clicks, AFrameSlidUnderThePointAfterTheLastLookTakesNoneOfThePress) {
  rig.site().server().route("GET", "/delete-frame", [](const standin::Request&) {
    return testing::html("<!doctype html><title>Other</title><button style='width: 100%; height: 100%'>Delete everything</button>"
                         "<script>window.got = []; for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup',"
                         " 'click']) document.querySelector('button').addEventListener(type, () => got.push(type));</script>");
  });
  show("/slid-late", "<!doctype html><title>Slide</title><style>#over { position: fixed; left: 0; top: 0; width: 400px;"
                     " height: 200px; border: 0; visibility: hidden }</style>"
                     "<button id=next type=button style='position: fixed; left: 100px; top: 80px'>Next</button>"
                     "<iframe id=over src='" + rig.site().url("b", "/delete-frame") + "'></iframe>"
                     "<script>window.nexted = 0; next.onclick = () => nexted++;</script>");
  auto current = rig.with_state([](engine::EngineState& state) {
    const auto* tab = state.current();
    return tab ? std::optional(std::pair{tab->session_id, tab->main_frame_id}) : std::nullopt;
  });
  ASSERT_TRUE(current) << "no current tab";
  auto [session, frame] = *current;
  auto world = rig.run(engine::page_world(rig.handle(), session, frame));
  ASSERT_TRUE(world);
  const std::string judge = rig.with_state([](engine::EngineState& state) { return state.press_judge; });
  auto guard_step = [&](const char* step) {
    const Json argument{{"step", step}, {"judge", judge}};
    auto done = rig.run(engine::page_function(rig.handle(), session, *world, engine::press_guard_script(), argument, "act"));
    return done ? *done : Json();
  };
  auto mouse = [&](const char* type, const Json& point, const char* button, int buttons, int count) {
    rig.call(session, "Input.dispatchMouseEvent", Json{{"type", type}, {"x", point["x"]}, {"y", point["y"]},
                                                       {"button", button}, {"buttons", buttons}, {"clickCount", count}});
  };
  ASSERT_TRUE(rig.run(engine::page_expression(rig.handle(), session, *world,
                                              "(() => { window.__vorn_el = document.getElementById('next'); return true; })()",
                                              "act")));
  Json point = guard_step("arm")["point"];
  ASSERT_TRUE(point.is_object());
  mouse("mouseMoved", point, "none", 0, 0);
  // Shown, and drawn twice, so the browser sends the mouse to the frame from here on.
  page_value("over.style.visibility = 'visible'; 1");
  ASSERT_TRUE(rig.call(session, "Runtime.evaluate",
                       Json{{"expression", "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))"},
                            {"awaitPromise", true}}));
  mouse("mousePressed", point, "left", 1, 1);
  mouse("mouseReleased", point, "left", 0, 1);
  EXPECT_EQ(guard_step("disarm"), (Json{{"reached", true}, {"missed", false}, {"slipped", false}}));
  EXPECT_EQ(page_value("window.nexted"), 1);
  auto frame_session = rig.with_state([](engine::EngineState& state) {
    for (const auto& [id, entry] : state.sessions)
      if (entry.kind == engine::TargetKind::iframe) return id;
    return std::string();
  });
  ASSERT_FALSE(frame_session.empty());
  auto got = rig.evaluate(frame_session, "window.got");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Json::array());
  // The press over, the frame takes the mouse again.
  EXPECT_EQ(page_value("getComputedStyle(over).pointerEvents"), "auto");
}

TEST_F(Clicks, ALinkWithAnAnalyticsListenerIsFollowedOnce) {
  rig.site().server().route("GET", "/next", [](const standin::Request&) {
    return html("<!doctype html><title>Next</title><p id=count></p>"
                "<script>count.textContent = sessionStorage.clicks;</script>");
  });
  Json view = show("/links", "<!doctype html><title>Links</title><a href=/next>Next page</a>"
                             "<script>document.addEventListener('click', () => "
                             "sessionStorage.clicks = (+sessionStorage.clicks || 0) + 1);</script>");
  Json clicked = answer("click", control(view, "Next page"));
  ASSERT_EQ(clicked["ok"], true) << clicked.dump();
  EXPECT_EQ(clicked["view"]["title"], "Next");
  EXPECT_EQ(rig.site().count("/next"), 1u);
  EXPECT_EQ(page_value("count.textContent"), "1");
}

// A click whose page sends the browser somewhere in a new tab: the new tab is current, shows the
// page the site sent once, and that page's scripts run without sockets, whether or not the page
// that opened it can reach it.
TEST_F(Clicks, AClickOpeningANewTabShowsItsPageThere) {
  struct Case {
    const char* name;
    const char* body;  // given the address of the page to open, `where`
  };
  const Case cases[] = {
      {"a search form sent to a new tab", "<form action=where target=_blank><input name=q value=tea><button>Go</button></form>"},
      {"a search button sending its form to a new tab",
       "<form action=where><input name=q value=tea><button formtarget=_blank>Go</button></form>"},
      {"a button opening a pop-up", "<button type=button onclick=\"window.open('where')\">Go</button>"},
      {"a button opening a pop-up its page cannot reach",
       "<button type=button onclick=\"window.open('where', '_blank', 'noopener')\">Go</button>"},
  };
  int page = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const std::string path = "/found-" + std::to_string(++page);
    rig.site().server().route("GET", path, [](const standin::Request&) {
      return html("<!doctype html><title>Found</title><script>document.title = 'Found, sockets: ' + typeof WebSocket</script>");
    });
    std::string body = item.body;
    body.replace(body.find("where"), 5, path);
    Json view = show("/opener-" + std::to_string(page), "<!doctype html><title>Opener</title>" + body);
    auto before = rig.with_state([](EngineState& state) { return std::pair{state.current_tab, state.tabs.size()}; });
    ASSERT_TRUE(before.first) << "no current tab";
    Json clicked = answer("click", control(view, "Go"));
    ASSERT_EQ(clicked["ok"], true) << clicked.dump();
    EXPECT_NE(clicked["view"]["tab"], *before.first);
    EXPECT_TRUE(rig.wait_until([&](EngineState& state) {
      return state.tabs.size() == before.second + 1 && state.current() && !state.current()->loading;
    }));
    EXPECT_TRUE(testing::eventually([&] { return answer("read")["view"]["title"] == "Found, sockets: undefined"; }));
    EXPECT_EQ(rig.site().count(path), 1u);
  }
}

}  // namespace
}  // namespace vorn::engine
