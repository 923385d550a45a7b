// Acting on controls and looking at pages through the operations, on a real headless Chromium:
// clicks the page only trusts from a real mouse, typing under the lock, selecting, screenshots
// with their digest and outline, picture addresses and a form's submission.
#include "engine/support/rig_test.hpp"
#include "core/encoding.hpp"
#include "engine/executor.hpp"
#include "engine/snapshot.hpp"
#include "engine/session_notes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineRig;
using testing::html;

// Gives the tests the whole result of an operation, payload included. Most of them need just the
// JSON and call answer() instead; the screenshot test needs the picture's bytes as well.
class Controls : public testing::RigTest {
 protected:
  OpResult op(std::string_view name, const Json& fields = Json::object()) { return rig.operation(name, fields); }
};

TEST_F(Controls, APageThatTrustsOnlyRealPressesIsClickedForReal) {
  Json view = show("/trusted",
                   "<!doctype html><title>Waiting</title>"
                   "<button onclick=\"if (event.isTrusted) document.title = 'Pressed'\">Press</button>"
                   "<button id=under>Covered</button>"
                   "<div style=\"position:fixed;inset:0;background:white\" onclick=\"\"></div>");
  // The covered button is under a banner: no mouse is sent, the page's click ran.
  Json covered = control(view, "Covered");
  Json first = answer("click", {{"ref", covered["ref"]}, {"fp", covered["fp"]}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["how"], "click");

  // With the cover gone the mouse can reach the button. Its handler changes the title for a
  // trusted event alone, so the title "Pressed" proves a real press. The control is taken from a
  // fresh reading, since the page has changed since the first.
  page_value("document.querySelector('div').remove()");
  Json pressed = control(answer("read")["view"], "Press");
  Json clicked = answer("click", {{"ref", pressed["ref"]}, {"fp", pressed["fp"]}});
  ASSERT_EQ(clicked["ok"], true) << clicked.dump();
  EXPECT_EQ(clicked["how"], "trusted");
  EXPECT_EQ(clicked["view"]["title"], "Pressed");
  EXPECT_EQ(clicked["view"]["state"]["locked"], nullptr);
  // The page's scripts run again afterwards.
  EXPECT_EQ(page_value("1 + 1"), 2);
}

TEST_F(Controls, AClickThePageTakesLateIsNeverMadeTwice) {
  // The basket answers after two seconds: the page shows nothing until then.
  rig.site().server().route("POST", "/basket", [](const standin::Request&) {
    standin::Reply reply{200, "added", {{"Content-Type", "text/plain"}}};
    reply.delay = std::chrono::seconds(2);
    return reply;
  });
  struct Case {
    const char* name;
    const char* reaction;  // what the button does besides counting its presses
    const char* method;
    const char* path;  // the server hears of it once; none for a dialog
  };
  // Three reactions that leave the page looking as before for a while or for good, so a missing
  // change on the page must not be taken for a press that failed.
  const Case cases[] = {
      {"request", "fetch('/basket', {method: 'POST', body: 'item=1'}).then(() => document.title = 'Added')", "POST",
       "/basket"},
      {"download", "location.href = '/attachment'", "GET", "/attachment"},
      {"dialog", "alert('Added')", nullptr, nullptr},
  };
  for (const auto& item : cases) {
    Json view = show(std::string("/late-") + item.name,
                     std::string("<!doctype html><title>Shop</title><button onclick=\"window.presses = (window.presses || 0) + 1; ") +
                         item.reaction + "\">Add to basket</button>");
    Json button = control(view, "Add to basket");
    Json clicked = answer("click", button);
    ASSERT_EQ(clicked["ok"], true) << item.name << " " << clicked.dump();
    EXPECT_EQ(clicked["how"], "trusted") << item.name;
    // The press is counted by the page and, where there is a path, by the server too. In the
    // dialog case, reading the value also needs the alert to be closed by now, because an open one
    // holds up the page's scripts.
    EXPECT_EQ(page_value("window.presses"), 1) << item.name;
    if (item.path) {
      EXPECT_EQ(rig.site().server().count(item.method, item.path), 1u) << item.name;
    }
  }
}

// A press the browser never takes to the page reached nothing: it is made again, and a click is
// never answered as pressed for it. The browser is told to drop input here, as it did on its own
// on a busy machine right after a load.
TEST_F(Controls, APressThePageNeverReceivedIsMadeAgainAndNeverTakenAsMade) {
  // The page notes its button's presses, and each arming of the press guard by its frame's pointer
  // setting.
  Json view = show("/undelivered",
                   "<!doctype html><title>Shop</title>"
                   "<button onclick=\"presses.push(event.isTrusted)\">Add to basket</button><iframe srcdoc=x></iframe>"
                   "<script>window.presses = []; window.arms = 0; const frame = document.querySelector('iframe');"
                   " new MutationObserver(() => { if (frame.style.pointerEvents === 'none') ++arms; })"
                   ".observe(frame, {attributes: true});</script>");
  const Json button = control(view, "Add to basket");
  const std::uint32_t tab = rig.current_tab();
  // ASSERT_TRUE leaves just this lambda, which is why it has to return nothing; a failed call is
  // recorded and the test goes on.
  const auto drop_input = [&](bool drop) {
    ASSERT_TRUE(rig.tab_call(tab, "Input.setIgnoreInputEvents", Json{{"ignore", drop}}));
  };

  // Input dropped until the press was made once more: one real press.
  drop_input(true);
  // The click needs a thread of its own, because this one has to watch the page and lift the block
  // while the click is still being tried. The flag is atomic as both threads use it; the answer
  // itself is read after the join and needs no lock.
  std::atomic<bool> answered = false;
  Json pressed;
  std::thread clicking([&] {
    pressed = answer("click", button);
    answered = true;
  });
  while (!answered && page_value("arms") < 2) std::this_thread::sleep_for(20ms);
  // Here the guard was armed a second time, so another try is under way, or the click was already
  // answered. Waiting for the flag as well keeps the loop from hanging when the second arming
  // doesn't come.
  drop_input(false);
  clicking.join();
  ASSERT_EQ(pressed["ok"], true) << pressed.dump();
  EXPECT_EQ(pressed["how"], "trusted");
  // A single true: the dropped press left no trace, and the repeated one landed once as a trusted
  // event.
  EXPECT_EQ(page_value("presses"), Json::array({true}));

  // Input taken again at moments nobody chose: whenever it comes, the control is pressed once, and
  // the answer says trusted exactly when that press was a person's.
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 8; ++round) {
    // The delay is drawn anew in each round, from 0 to 600 ms with both ends included. The seed
    // differs from run to run, so the delay goes into the failure messages.
    const auto lifted_after = std::chrono::milliseconds(std::uniform_int_distribution(0, 600)(random));
    page_value("presses = []");
    drop_input(true);
    Json clicked;
    std::thread lifting([&] {
      std::this_thread::sleep_for(lifted_after);
      drop_input(false);
    });
    clicked = answer("click", button);
    lifting.join();
    const std::string what = "input taken again after " + std::to_string(lifted_after.count()) + " ms";
    ASSERT_EQ(clicked["ok"], true) << what << ": " << clicked.dump();
    // One comparison checks two things: the list has a single entry, so there was one press, and
    // that entry is the event's isTrusted, which has to agree with the answer. "trusted" needs
    // [true], "click" needs [false].
    EXPECT_EQ(page_value("presses"), Json::array({clicked["how"] == "trusted"})) << what << ": " << clicked.dump();
  }

  // Input dropped throughout: the control is pressed by script, and the answer says so.
  page_value("presses = []");
  drop_input(true);
  Json scripted = answer("click", button);
  drop_input(false);
  ASSERT_EQ(scripted["ok"], true) << scripted.dump();
  EXPECT_EQ(scripted["how"], "click");
  EXPECT_EQ(page_value("presses"), Json::array({false}));
}

// A click names its control by ref, the number from a reading, and fp, the fingerprint of that
// record. Here the page changes between reading and click, and the click has to reach the same
// row's control or answer "changed" and leave the rows alone.
TEST_F(Controls, AShiftedNumberFindsItsLookAlikeOrAnswersChanged) {
  for (const char* name : {"alpha", "beta", "gamma"})
    rig.site().server().route("GET", std::string("/remove/") + name, [name](const standin::Request&) {
      return html(std::string("<!doctype html><title>Removed ") + name + "</title>");
    });
  // Each row has a link, a box and a button; the rows' buttons are alike in every way.
  std::string rows = "<!doctype html><title>Records</title><div id=banner></div><ul>";
  // Links differ by address and boxes by value, which is what can tell them apart once the numbers
  // have moved. The buttons have the same text, type and handler.
  for (const auto& [id, value] : {std::pair{"alpha", "1"}, std::pair{"beta", "2"}, std::pair{"gamma", "3"}})
    rows += std::string("<li id=") + id + ">" + id + " <a href=\"/remove/" + id + "\">Remove</a> <input type=checkbox "
            "name=pick value=" + value + "> <button type=button onclick=\"this.parentNode.remove()\">Remove</button>";
  rows += "</ul>";
  // These scripts reach elements by id as global names, which browsers provide: banner is the
  // empty div at the top, alpha the first row. Filling the banner puts two new controls ahead of
  // the rows.
  const char* banner = "banner.innerHTML = '<a href=\"/news\">News</a> <button type=button>Dismiss</button>'";
  const char* beta_gone = "document.getElementById('beta').remove()";
  // A row added as a copy of the first, numbers and all, and put first: the copies take the numbers first.
  const char* zeta_first = "const zeta = alpha.cloneNode(true); zeta.id = 'zeta'; zeta.firstChild.textContent = 'zeta '; "
                           "zeta.querySelector('a').href = '/remove/zeta'; alpha.before(zeta)";
  // Title and rows in one string, with a plus after a row whose box is ticked: "Records alpha
  // beta+ gamma" means Beta's is. A page reached by a link has no rows, so its title and the
  // joining space remain, as in "Removed beta ".
  const char* state = "document.title + ' ' + [...document.querySelectorAll('li')].map((row) => "
                      "row.id + (row.querySelector('input').checked ? '+' : '')).join(' ')";
  struct Case {
    const char* name;
    const char* change;   // what the page does after the reading
    const char* control;  // the row's "link", "checkbox" or "button"
    const char* outcome;  // the code answered, or "ok"
    const char* after;    // the page's title and rows afterwards
    int row = 2;          // whose control is clicked: Alpha's 1, Beta's 2
  };
  // In the "changed" cases the last text is the page just as its own script left it, so a refused
  // click that still pressed a look-alike would show. The change "0" is a script that does
  // nothing.
  const Case cases[] = {
      {"link, numbers shifted", banner, "link", "ok", "Removed beta "},
      {"checkbox, numbers shifted", banner, "checkbox", "ok", "Records alpha beta+ gamma"},
      {"button, numbers kept", "0", "button", "ok", "Records alpha gamma"},
      // Nothing tells the rows' buttons apart: another row's button now has Beta's number.
      {"button, numbers shifted", banner, "button", "changed", "Records alpha beta gamma"},
      {"link, its row gone", beta_gone, "link", "changed", "Records alpha gamma"},
      {"checkbox, its row gone", beta_gone, "checkbox", "changed", "Records alpha gamma"},
      {"button, its row gone", beta_gone, "button", "changed", "Records alpha gamma"},
      // Two controls carry Alpha's numbers: neither can be trusted to be the one meant.
      {"button, its row copied first", zeta_first, "button", "changed", "Records zeta alpha beta gamma", 1},
      {"link, its row copied first", zeta_first, "link", "changed", "Records zeta alpha beta gamma", 1},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Json view = show("/records", rows);
    Json chosen;
    int buttons = 0;
    const std::string row_id = item.row == 1 ? "alpha" : "beta";
    for (const auto& record : view["elements"]) {
      const std::string kind = item.control;
      // Link and box are found by address and value, the button by counting. The counter moves for
      // button records alone, because && stops at other tags, so row 2 takes the second button.
      // The banner is still empty in this reading, so its button can't upset the count.
      bool is_chosen = kind == "link"       ? record["href"] == rig.site().url("a", "/remove/" + row_id)
                       : kind == "checkbox" ? record["value"] == std::to_string(item.row)
                                            : record["tag"] == "button" && ++buttons == item.row;
      if (is_chosen) chosen = Json{{"ref", record["ref"]}, {"fp", fingerprint(record)}};
    }
    ASSERT_TRUE(chosen.is_object());
    // The change has to come after ref and fp were taken and before the click, so that the click
    // works from an outdated reading.
    page_value(item.change);
    Json clicked = answer("click", chosen);
    if (std::string_view(item.outcome) == "ok") {
      EXPECT_EQ(clicked["ok"], true) << clicked.dump();
    } else {
      EXPECT_EQ(clicked["code"], item.outcome) << clicked.dump();
    }
    EXPECT_EQ(page_value(state), item.after);
  }
}

TEST_F(Controls, TypingIntoAnEditorWhoseScriptFillsTheFormIsRefused) {
  Json view = show("/editor", "<!doctype html><title>Post</title><form method=post action=/echo>"
                              "<div contenteditable=true id=editor>Draft</div><input type=hidden name=body>"
                              "<button>Publish</button></form><script>editor.oninput = () => "
                              "document.forms[0].body.value = editor.textContent;</script>");
  Json editor = control(view, "editor");
  Json typed = answer("type", {{"ref", editor["ref"]}, {"fp", editor["fp"]}, {"text", "The whole article"}});
  EXPECT_EQ(typed["code"], "action_failed") << typed.dump();
  EXPECT_EQ(typed["detail"], "editor");
  // Both halves matter: the editor still holds its draft, and the hidden field is empty, so the
  // page's input handler hasn't copied anything into the form.
  EXPECT_EQ(page_value("editor.textContent + '|' + document.forms[0].body.value"), "Draft|");
}

TEST_F(Controls, AMultipleSelectKeepsItsOtherChoices) {
  Json view = show("/tags", "<!doctype html><title>Tags</title><select name=tags multiple>"
                            "<option selected>Red</option><option>Green</option><option selected>Blue</option></select>"
                            "<select name=size><option>Small</option><option>Large</option></select>"
                            "<select name=colour><option value=\"\"></option><option>Red</option></select>");
  Json tags = control(view, "tags");
  // A ref counts from 1 and the elements from 0, hence the minus one. A multiple select reports
  // its choices as a list of labels, a single one as a plain string.
  EXPECT_EQ(view["elements"][tags["ref"].get<int>() - 1]["selected"], (Json{"Red", "Blue"}));
  // A chosen option with an empty label is chosen all the same.
  EXPECT_EQ(view["elements"][control(view, "colour")["ref"].get<int>() - 1]["selected"], "");
  // Sends "remove" unless it is null, so the calls below cover it missing, true and false. Missing
  // and false both mean choosing: Blue with false stays chosen. The fields are a copy, so nothing
  // carries over from one call to the next.
  auto choose = [&](const char* option, Json remove) {
    Json fields = tags;
    fields["option"] = option;
    if (!remove.is_null()) fields["remove"] = remove;
    Json chosen = answer("select", fields);
    EXPECT_EQ(chosen["ok"], true) << chosen.dump();
    return chosen["view"]["elements"][tags["ref"].get<int>() - 1]["selected"];
  };
  EXPECT_EQ(choose("Green", nullptr), (Json{"Red", "Green", "Blue"}));
  EXPECT_EQ(choose("Green", nullptr), (Json{"Red", "Green", "Blue"}));  // choosing it again changes nothing
  EXPECT_EQ(choose("Red", true), (Json{"Green", "Blue"}));
  EXPECT_EQ(choose("Blue", false), (Json{"Green", "Blue"}));
  // Asks the page itself, so the result doesn't rest on the answer's view alone.
  EXPECT_EQ(page_value("[...document.querySelector('select').selectedOptions].map((o) => o.label).join()"), "Green,Blue");

  Json size = control(view, "size");
  Json removed = answer("select", {{"ref", size["ref"]}, {"fp", size["fp"]}, {"option", "Small"}, {"remove", true}});
  EXPECT_EQ(removed["detail"], "not_multiple") << removed.dump();
  // The flag has to be a real boolean; the text "yes" is refused as a bad field and not read as
  // true.
  EXPECT_EQ(answer("select", {{"ref", size["ref"]}, {"fp", size["fp"]}, {"option", "Small"}, {"remove", "yes"}})["code"],
            "bad_request");
}

// A slider is set with keys on its focused thumb, as a person sets it, and the answer says the
// value it reached; a value it cannot take is refused before any key.
TEST_F(Controls, ASliderIsSetWithKeys) {
  Json view = show("/sliders", "<!doctype html><title>Sliders</title>"
                               "<input type=range name=volume min=0 max=10 step=3 value=3 aria-label=Volume>"
                               "<input type=range name=off disabled aria-label=Off>"
                               "<span role=slider tabindex=0 aria-label=Still aria-valuenow=5"
                               " style='display: inline-block; width: 10px; height: 10px'></span>");
  struct Case {
    const char* slider;
    const char* option;
    Json value;  // the value reached, or null
    const char* detail;
  };
  // Steps count from the minimum, so Volume can hold 0, 3, 6 and 9. That makes 7 and 5 both end at
  // 6, one away, and 10 fall back to 9, while 11 lies outside the range. Off has the default range
  // of 0 to 100, where 20 would fit, so its refusal is about being disabled. Still has no script
  // that would answer a key.
  const Case cases[] = {
      {"Volume", "9", 9, ""},
      {"Volume", "0", 0, ""},
      {"Volume", "7", 6, ""},  // between two steps: the nearer
      {"Volume", "5", 6, ""},
      {"Volume", "10", 9, ""},  // the last step below the top
      {"Volume", "11", nullptr, "no_option"},
      {"Volume", "loud", nullptr, "no_option"},
      {"Off", "20", nullptr, "disabled"},
      {"Still", "8", nullptr, "not_reached"},  // no key moves it
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(std::string(item.slider) + " " + item.option);
    Json slider;
    for (const auto& record : view["elements"])
      if (record["label"] == item.slider) slider = Json{{"ref", record["ref"]}, {"fp", engine::fingerprint(record)}};
    ASSERT_FALSE(slider.is_null());
    slider["option"] = item.option;
    Json set = answer("select", slider);
    if (item.value.is_null()) {
      EXPECT_EQ(set["detail"], item.detail) << set.dump();
      continue;
    }
    ASSERT_EQ(set["ok"], true) << set.dump();
    EXPECT_EQ(set["value"], item.value);
    // The cases that reach a value are Volume's, so asking the page for that one input is enough.
    EXPECT_EQ(page_value("document.querySelector('[name=volume]').valueAsNumber"), item.value);
    // The next case takes its ref and fp from the page as this one left it. A refused case skips
    // this line and keeps the earlier view.
    view = set["view"];
  }
}

TEST_F(Controls, ABlankTargetLinkOpensANewTab) {
  Json view = show("/links", "<!doctype html><title>Links</title><a href=\"/second\" target=\"_blank\">Elsewhere</a>");
  Json link = control(view, "Elsewhere");
  Json clicked = answer("click", {{"ref", link["ref"]}, {"fp", link["fp"]}});
  ASSERT_EQ(clicked["ok"], true) << clicked.dump();
  EXPECT_EQ(clicked["how"], "new_tab");
  // The answer may come before the new tab has loaded (its settle wait gives up without failing).
  const std::string second = rig.site().url("a", "/second");
  // Waits for the new tab to be last in the list, at the link's address and finished loading; the
  // tab with the link is the other of the two.
  EXPECT_TRUE(rig.wait_until([&](EngineState& state) {
    return state.tabs.size() == 2 && state.tabs.back().address == second && !state.tabs.back().loading;
  }));
  // A single request shows that the link was opened once, with no second press and no extra load
  // in the old tab.
  EXPECT_EQ(rig.site().count("/second"), 1u);
}

TEST_F(Controls, ALockedPageFollowsOnlyItsOwnShownLinks) {
  Json view = show("/locked-links", "<!doctype html><title>Links</title><a href=\"/second\">Same site</a>"
                                    "<a href=\"" + rig.site().url("b", "/second") + "\">Other site</a>");
  // The view read before the lock serves both clicks below, so locking leaves ref and fp valid.
  // The refused click comes first and has to leave the page in place, or the second link would be
  // gone.
  ASSERT_EQ(answer("lock")["ok"], true);
  Json other = control(view, "Other site");
  EXPECT_EQ(answer("click", {{"ref", other["ref"]}, {"fp", other["fp"]}})["code"], "locked_link");
  Json same = control(view, "Same site");
  Json followed = answer("click", {{"ref", same["ref"]}, {"fp", same["fp"]}});
  ASSERT_EQ(followed["ok"], true) << followed.dump();
  EXPECT_EQ(followed["view"]["title"], "Second");
}

TEST_F(Controls, TypeLocksThePageThenFillsTheField) {
  Json view = show("/field", "<!doctype html><title>Field</title><input name=city>"
                             "<input type=date name=when value=2024-05-01><input type=number name=count value=3>"
                             "<select name=size><option>Small</option><option>Large</option></select>");
  Json city = control(view, "city");
  Json long_text = std::string(10001, 'x');
  EXPECT_EQ(answer("type", {{"ref", city["ref"]}, {"fp", city["fp"]}, {"text", long_text}})["code"], "too_big");
  EXPECT_EQ(answer("type", {{"ref", city["ref"]}, {"fp", city["fp"]}})["code"], "bad_request");
  // The same ref and fp are used again after two refusals. The page is then locked as "typed", and
  // the field keeps its number, so the next step can go on from this answer.
  Json typed = answer("type", {{"ref", city["ref"]}, {"fp", city["fp"]}, {"text", "Lisbon"}});
  ASSERT_EQ(typed["ok"], true) << typed.dump();
  EXPECT_EQ(typed["view"]["state"]["locked"], "typed");
  EXPECT_EQ(control(typed["view"], "city")["ref"], city["ref"]);
  EXPECT_EQ(typed["view"]["elements"][city["ref"].get<int>() - 1]["value"], "Lisbon");

  // Fields that cannot hold the text say so and keep what they had.
  for (auto [name, kept] : {std::pair{"when", "2024-05-01"}, std::pair{"count", "3"}}) {
    Json field = control(typed["view"], name);
    Json refused = answer("type", {{"ref", field["ref"]}, {"fp", field["fp"]}, {"text", "tomorrow"}});
    EXPECT_EQ(refused["detail"], "not_accepted") << name << " " << refused.dump();
    // Browsers turn a value that a date or number input can't parse into an empty one, so writing
    // "tomorrow" straight into the field would wipe it. The fresh reading shows that the old value
    // is still there.
    EXPECT_EQ(answer("read")["view"]["elements"][field["ref"].get<int>() - 1]["value"], kept) << name;
  }

  // This comes from the view before typing and still fits, although the page has since been locked
  // and another field filled. Choosing an option is allowed under that lock.
  Json size = control(view, "size");
  EXPECT_EQ(answer("select", {{"ref", size["ref"]}, {"fp", size["fp"]}, {"option", std::string(41, 'o')}})["code"],
            "too_big");
  EXPECT_EQ(answer("select", {{"ref", size["ref"]}, {"fp", size["fp"]}, {"option", "Huge"}})["detail"], "no_option");
  Json selected = answer("select", {{"ref", size["ref"]}, {"fp", size["fp"]}, {"option", "Large"}});
  ASSERT_EQ(selected["ok"], true) << selected.dump();
  EXPECT_EQ(selected["view"]["elements"][size["ref"].get<int>() - 1]["selected"], "Large");
}

TEST_F(Controls, OnALockedPageAFormIsNotSubmittedByAClick) {
  // Gives the GET form a real page to reach, so a submission that got through would be counted and
  // would change the address checked at the end.
  rig.site().server().route("GET", "/sent", [](const standin::Request&) { return html("<title>Sent</title>"); });
  // Covers several ways to submit: a button without a type, which submits by default, a submit
  // input, an element inside a submit button, whose click bubbles up to it, and a form sent by
  // GET. The button in the last form has type=button and submits nothing.
  Json view = show("/forms", "<!doctype html><title>Forms</title>"
                             "<form method=post action=/echo><input name=city>"
                             "<button>Save</button><input type=submit name=keep value=Keep>"
                             "<button>Outer <span role=button>Inner</span></button></form>"
                             "<form action=/sent><button name=q>Search</button></form>"
                             "<form action=/sent><button type=button>Plain</button></form>");
  Json city = control(view, "city");
  ASSERT_EQ(answer("type", {{"ref", city["ref"]}, {"fp", city["fp"]}, {"text", "Lisbon"}})["ok"], true);
  for (const char* label : {"Save", "keep", "Inner", "Search"}) {
    SCOPED_TRACE(label);
    Json pressed = control(answer("read")["view"], label);
    // The std::string makes this a comparison of text, not of pointers. Just "keep" is sent as a
    // choice, and it is refused like the others.
    Json clicked = answer("click", {{"ref", pressed["ref"]}, {"fp", pressed["fp"]}, {"choice", label == std::string("keep")}});
    EXPECT_EQ(clicked["code"], "needs_approval") << clicked.dump();
    EXPECT_EQ(clicked["state"]["locked"], "typed");
  }
  Json plain = control(answer("read")["view"], "Plain");
  // This button is inside a form too and may be clicked on the locked page: what counts is whether
  // the press would submit.
  EXPECT_EQ(answer("click", {{"ref", plain["ref"]}, {"fp", plain["fp"]}})["ok"], true);
  Json after = answer("read");
  EXPECT_EQ(after["view"]["url"], rig.site().url("a", "/forms"));
  EXPECT_EQ(after["view"]["elements"][city["ref"].get<int>() - 1]["value"], "Lisbon");
  EXPECT_EQ(rig.site().server().count("POST", "/echo"), 0u);
  EXPECT_EQ(rig.site().count("/sent"), 0u);
}

TEST_F(Controls, AnUnlockedFormThePagesScriptSendsIsPressedWithOneClick) {
  rig.site().server().route("POST", "/cart", [](const standin::Request&) {
    return standin::Reply{200, "1", {{"Content-Type", "text/plain"}}};
  });
  // The markup is the same in both cases; the added script alone decides whether the page or the
  // browser sends the form.
  const std::string form = "<p id=count>0 in cart</p><form method=post action=/cart><input type=hidden name=item value=tea>"
                           "<button>Add to cart</button></form>";
  // A shop's cart: the page posts the form by fetch, which the request rules judge like any of its own.
  const std::string by_fetch = "<script>const form = document.forms[0]; form.addEventListener('submit', (e) => {"
                               "e.preventDefault(); fetch(form.action, {method: 'POST', body: new URLSearchParams(new FormData(form))})"
                               ".then((r) => r.text()).then((n) => { count.textContent = n + ' in cart'; }); });</script>";
  struct Case {
    const char* name;
    std::string script;
    const char* outcome;  // the code answered, or "ok"
    const char* shown;
  };
  const Case cases[] = {
      {"sent by the page's script", by_fetch, "ok", "1 in cart"},
      {"posted by the browser", "", "needs_approval", "0 in cart"},
  };
  // The server's count runs on across the cases, so the refused one has to leave it at the 1 that
  // the first case reached.
  std::size_t added = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Json button = control(show("/shop", "<!doctype html><title>Shop</title>" + form + item.script), "Add to cart");
    Json clicked = answer("click", button);
    if (std::string_view(item.outcome) == "ok") {
      ASSERT_EQ(clicked["ok"], true) << clicked.dump();
      ++added;
    } else {
      EXPECT_EQ(clicked["code"], item.outcome) << clicked.dump();
    }
    EXPECT_EQ(clicked["state"]["locked"], nullptr);
    // The page writes its count when the fetch has come back, which may be after the click was
    // answered. The check that follows gives the verdict and shows the text found.
    testing::eventually([&] { return page_value("count.textContent") == item.shown; });
    EXPECT_EQ(page_value("count.textContent"), item.shown);
    EXPECT_EQ(rig.site().server().count("POST", "/cart"), added);
  }
}

TEST_F(Controls, AfterTypingOnlyPagesHoldingNothingTypedLoadTheirOwnSitesFiles) {
  const std::string picture = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
  for (const char* path : {"/backdrop.svg", "/own.svg", "/typed.svg", "/away.svg"})
    rig.site().server().route("GET", path, [picture](const standin::Request&) {
      return standin::Reply{200, picture, {{"Content-Type", "image/svg+xml"}}};
    });
  rig.site().server().route("GET", "/look.css", [](const standin::Request&) {
    return standin::Reply{200, "body { background: url(/backdrop.svg) }", {{"Content-Type", "text/css"}}};
  });
  // Until the request of one path was refused while locked, gathering the notes answers carry.
  Json held = Json::array();
  // The notes pile up in held, so one picked up while waiting for another path is still found
  // later. Polls up to 500 times, 20 ms apart, so for about ten seconds. The first note for the
  // path decides: a refusal for another reason gives false at once.
  auto refused = [&](const std::string& path) {
    for (int polls = 0; polls < 500; ++polls) {
      for (const auto& note : held)
        if (note["path"] == path) return note["why"] == "locked";
      for (auto& note : collect_notes(rig.handle().notes())["held"]) held.push_back(note);
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  // Waits as long as refused() does, but hands back the count, so the caller can tell one request
  // from several.
  auto arrived = [&](const std::string& path) {
    for (int polls = 0; polls < 500 && rig.site().count(path) == 0; ++polls) std::this_thread::sleep_for(20ms);
    return rig.site().count(path);
  };

  // What is typed into a page can decide what its own styles ask for: that page loads nothing more.
  Json view = show("/typing", "<!doctype html><title>Typing</title>"
                              "<style>input:valid { background: url(/typed.svg) }</style>"
                              "<input name=code required pattern=\"x.*\">");
  Json code = control(view, "code");
  // The empty required field is invalid, so the style doesn't apply at first. "xyz" matches the
  // pattern x.*, the field becomes valid, and just then the browser wants /typed.svg: a request
  // caused by the typed text.
  Json typed = answer("type", {{"ref", code["ref"]}, {"fp", code["fp"]}, {"text", "xyz"}});
  ASSERT_EQ(typed["ok"], true) << typed.dump();
  // The answer carries notes of its own; they are added here so that refused() finds them too.
  for (auto& note : typed["view"]["notes"]["held"]) held.push_back(note);
  EXPECT_TRUE(refused("/typed.svg")) << held.dump();

  // A page opened afterwards holds nothing typed: its own site's files load, others' do not.
  Json opened = show("/styled", "<!doctype html><title>Styled</title><link rel=stylesheet href=/look.css>"
                                "<img src=/own.svg><img src=\"" + rig.site().url("b", "/away.svg") + "\">");
  // The lock outlasts the page that was typed into: the new page is locked as "typed" although
  // nothing was entered there.
  EXPECT_EQ(opened["state"]["locked"], "typed");
  for (auto& note : opened["notes"]["held"]) held.push_back(note);
  // The backdrop is asked for by the stylesheet, not by the page, so files that a loaded
  // stylesheet needs are let through as well.
  for (const char* path : {"/look.css", "/backdrop.svg", "/own.svg"}) EXPECT_EQ(arrived(path), 1u) << path;
  EXPECT_TRUE(refused("/away.svg")) << held.dump();
  // Checked after both refusals were waited for, so the zero isn't merely the result of looking
  // too early.
  EXPECT_EQ(rig.site().count("/typed.svg") + rig.site().count("/away.svg"), 0u);
}

// Width and height of a PNG from its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  // Reads four bytes, highest first. Going through uint8_t keeps a byte of 0x80 or more from
  // turning negative where char is signed, and widening before the shift keeps the top byte from
  // overflowing an int.
  auto word = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  // Eight bytes of signature, four of chunk length and four of chunk type come before the width,
  // and the height follows it. The caller has to pass at least 24 bytes.
  return {word(16), word(20)};
}

TEST_F(Controls, ScreenshotsOfATallPageAndOfAnOutlinedControl) {
  Json view = show("/tall", "<!doctype html><title>Tall</title><body style=\"margin:0\">"
                            "<button style=\"outline: 2px dotted green\">Mine</button>"
                            "<div style=\"height:50000px\"></div>");
  OpResult shot = op("screenshot", {{"full_page", true}});
  ASSERT_EQ(shot.answer["ok"], true) << shot.answer.dump();
  ASSERT_TRUE(shot.payload);
  // Size and digest in the answer have to describe exactly the bytes that come beside it as the
  // payload.
  EXPECT_EQ(shot.answer["bytes"], shot.payload->size());
  EXPECT_EQ(shot.answer["sha256"], sha256_hex(*shot.payload));
  EXPECT_EQ(shot.answer["mime"], "image/png");
  auto [width, height] = png_size(*shot.payload);
  EXPECT_GT(width, 0u);
  // The height is cut so that the picture stays within ten million pixels: a width of 1000 gives
  // 10000 rows, and the division rounds down. The page is over 50000 pixels tall, so the cut
  // applies to widths above 200.
  EXPECT_EQ(height, 10'000'000 / width);
  EXPECT_EQ(op("screenshot", {{"full_page", "yes"}}).answer["code"], "bad_request");

  Json mine = control(view, "Mine");
  OpResult outlined = op("screenshot", {{"highlight", mine}});
  ASSERT_EQ(outlined.answer["ok"], true) << outlined.answer.dump();
  // The outline drawn for the picture is gone again and the button has its own back. The browser
  // writes the parts in its own order, so "2px dotted green" reads as "green dotted 2px".
  EXPECT_EQ(page_value("document.querySelector('button').style.outline"), "green dotted 2px");
  // A right number with another fingerprint is refused, just as it is for a click.
  EXPECT_EQ(op("screenshot", {{"highlight", {{"ref", mine["ref"]}, {"fp", "button|||Gone||"}}}}).answer["code"],
            "changed");
}

TEST_F(Controls, PicturesAndSubmissions) {
  std::string square = rig.site().url("a", "/square.svg");
  rig.site().server().route("GET", "/square.svg", [](const standin::Request&) {
    return standin::Reply{200, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\"/>",
                          {{"Content-Type", "image/svg+xml"}}};
  });
  Json view = show("/shop", "<!doctype html><title>Shop</title>"
                            "<figure><img src=\"" + square + "\" alt=\"Red shoe\" width=100 height=100>"
                            "<figcaption>Red shoe</figcaption></figure>"
                            "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" alt=\"Blue hat\">"
                            "<form action=\"/echo\" method=post><input name=q value=shoes><button>Search</button></form>");
  Json pictures = answer("pictures", {{"titles", {"Red shoe", "Blue hat"}}});
  ASSERT_EQ(pictures["ok"], true) << pictures.dump();
  // One entry for each title, in the order asked. The hat is on the page, but its picture is a
  // data: address, so its entry is null and it is missing from the full list too.
  EXPECT_EQ(pictures["found"], (Json{square, nullptr}));
  EXPECT_EQ(pictures["all"], Json::array({square}));
  EXPECT_EQ(answer("pictures")["code"], "bad_request");

  Json search = control(view, "Search");
  Json submission = answer("submission", search);
  ASSERT_EQ(submission["ok"], true) << submission.dump();
  EXPECT_TRUE(submission["submission"].is_object());
  // Looks for the field's value anywhere in the description, so the test doesn't depend on how the
  // submission is laid out.
  EXPECT_NE(submission["submission"].dump().find("shoes"), std::string::npos) << submission.dump();
  EXPECT_TRUE(submission.contains("state"));
}

}  // namespace
}  // namespace vorn::engine
