// One click through the engine does what one person's click does, on a real headless Chromium:
// the widgets component libraries build (menus on pointerdown, tabs on mousedown, custom selects,
// checkboxes, links with an analytics listener, a button that reacts late) get pointerdown,
// mousedown, pointerup, mouseup and click, in that order and once, whether or not the page listens
// for clicks above them; a click that opens a new tab shows its page there.
#include "engine/support/rig_test.hpp"
#include "engine/executor.hpp"

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

using testing::html;

class Clicks : public testing::RigTest {};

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
    auto before = *rig.with_state([](EngineState& state) { return std::pair{*state.current_tab, state.tabs.size()}; });
    Json clicked = answer("click", control(view, "Go"));
    ASSERT_EQ(clicked["ok"], true) << clicked.dump();
    EXPECT_NE(clicked["view"]["tab"], before.first);
    EXPECT_TRUE(rig.wait_until([&](EngineState& state) {
      return state.tabs.size() == before.second + 1 && state.current() && !state.current()->loading;
    }));
    EXPECT_TRUE(testing::eventually([&] { return answer("read")["view"]["title"] == "Found, sockets: undefined"; }));
    EXPECT_EQ(rig.site().count(path), 1u);
  }
}

}  // namespace
}  // namespace vorn::engine
