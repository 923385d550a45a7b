// What a click and an approved send make of a form, on a real headless Chromium: a click answers
// what became of the form it pressed, presses once however late the page reacts, an approved upload
// fills a required file input, and the engine's "invalid" agrees with the browser's own check.
#include "engine/support/rig_test.hpp"
#include "core/encoding.hpp"
#include "engine/executor.hpp"
#include "engine/snapshot.hpp"
#include "engine/tabs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

using testing::html;

// How a form's page is when its button is clicked: as it came, typed into (which locks it), or
// locked by the assistant.
enum class Start { as_it_came, typed, locked };

std::string start_words(Start start) {
  return start == Start::typed ? ", typed into" : start == Start::locked ? ", locked" : ", as it came";
}

class FormsOnChromium : public testing::RigTest {
 protected:
  int approvals = 0;

  // Types `text` into the field `label` of the page shown, or locks the page, as `start` says.
  void begin(const Json& view, Start start, const std::string& label, const std::string& text) {
    if (start == Start::typed) {
      Json field = control(view, label);
      ASSERT_EQ(answer("type", {{"ref", field["ref"]}, {"fp", field["fp"]}, {"text", text}})["ok"], true);
    }
    if (start == Start::locked) { ASSERT_EQ(answer("lock")["state"]["locked"], "asked"); }
  }
  static Json lock_word(Start start) {
    return start == Start::typed ? Json("typed") : start == Start::locked ? Json("asked") : Json();
  }

  // The request approving what `control` would send now, by a send of `kind`.
  Json approval(const Json& control, const std::string& kind = "click") {
    Json record = answer("submission", control);
    EXPECT_EQ(record["ok"], true) << "the record to approve: " << record.dump();
    Json read = answer("read");
    EXPECT_EQ(read["ok"], true) << "the page the approval names: " << read.dump();
    return Json{{"approval", {{"id", "approval-" + std::to_string(++approvals)}, {"proof", "p"}}},
                {"kind", kind},
                {"fingerprint", control["fp"]},
                {"url", read["view"]["url"]},
                {"submission", record["submission"]}};
  }
  std::uint64_t held_posts() {
    return rig.with_current_tab([](const TabRecord& tab) { return tab.held_posts; });
  }
  std::size_t posts(const std::string& path) { return rig.site().server().count("POST", path); }
  // Whether an answer's notes list a post to `path` as held: read in the turn the answer took its
  // untold posts, so a success listing one was told of a post it already held.
  static bool notes_hold_post(const Json& answered, const std::string& path) {
    const Json& view = answered.value("view", Json::object());
    for (const auto& note : view.value("notes", Json::object()).value("held", Json::array()))
      if (note.value("method", "") == "POST" && note.value("path", "") == path) return true;
    return false;
  }
  // A click answered `ok` on a form its page kept and posts a while later: the post, held when it
  // comes, is the next operation's whole answer, and the one after acts as usual.
  void told_after(const Json& clicked, std::uint64_t held_before, const std::string& path) {
    if (clicked.value("ok", Json()) != true) return;
    ASSERT_TRUE(testing::eventually([&] { return held_posts() > held_before; }, std::chrono::seconds(60)));
    Json told = answer("read");
    EXPECT_EQ(told.value("code", Json()), "needs_approval") << told.dump();
    EXPECT_EQ(told.value("detail", Json()), "posted");
    EXPECT_EQ(told.value("posted", Json()), Json::array({Json{{"method", "POST"}, {"host", "a.test"}, {"path", path}}}))
        << told.dump();
  }
  // The last body the site received on `path`.
  std::string body(const std::string& path) {
    std::string last = "(nothing arrived)";
    for (const auto& request : rig.site().server().requests())
      if (request.method == "POST" && request.path == path) last = request.body;
    return last;
  }
  // An approved send leaves the page locked; the next case starts on an unlocked one, with a
  // fresh count of navigating operations.
  void unlock() {
    rig.with_state([](EngineState& state) {
      unlock_engine(state);
      state.rate_window.clear();
    });
  }
  // The body a record's fields make as the browser posts them (the pages here use plain words only).
  static std::string encoded(const Json& record) {
    std::string body;
    for (const auto& entry : record["fields"])
      body += (body.empty() ? "" : "&") + entry[0].get<std::string>() + "=" + entry[1].get<std::string>();
    return body;
  }
  static Json with(Json fields, const char* key, const char* value) {
    fields[key] = value;
    return fields;
  }
  static bool says(const Json& record, const char* word) {
    const Json& odd = record["odd"];
    return std::find(odd.begin(), odd.end(), Json(word)) != odd.end();
  }
};

TEST_F(FormsOnChromium, AClickOnAPostingFormAnswersWhatBecameOfIt) {
  struct Case {
    const char* name;
    const char* form_attributes;
    const char* script;  // the page's own, given `form`
    // The click's code, "ok", or "kept": ok for a form the page kept for itself, which has sent
    // nothing yet.
    const char* clicked;
    std::size_t arrived;  // posts the site got from the click
  };
  const Case cases[] = {
      {"a listener that logs", "", "form.addEventListener('submit', () => console.log('sending'))", "needs_approval", 0},
      {"a double-press guard", "",
       "let busy = false; form.addEventListener('submit', (e) => { if (busy) e.preventDefault(); busy = true; })",
       "needs_approval", 0},
      {"a validation listener", "",
       "form.addEventListener('submit', (e) => { if (!form.querySelector('[name=item]').value) e.preventDefault(); })", "needs_approval", 0},
      {"a listener sending by fetch", "",
       "form.addEventListener('submit', (e) => { e.preventDefault(); fetch(form.action, {method: 'POST', body: "
       "new URLSearchParams(new FormData(form))}).then(() => document.title = 'Added'); })",
       "ok", 1},
      // A page that keeps the form may still post it at any later moment: the form is not sent yet.
      {"onsubmit returning false", "onsubmit=\"return false\"", "", "kept", 0},
      {"a listener stopping an invalid submit", "",
       "form.addEventListener('submit', (e) => { e.preventDefault(); form.classList.add('was-validated'); })", "kept", 0},
      {"a listener taking the page elsewhere", "",
       "form.addEventListener('submit', (e) => { e.preventDefault(); location.href = '/second'; })", "ok", 0},
      {"a listener opening a pop-up", "", "form.addEventListener('submit', () => window.open('/help'))", "needs_approval", 0},
      {"no listener", "", "", "needs_approval", 0},
      {"no listener, posting into a new tab", "target=_blank", "", "needs_approval", 0},
  };
  int page = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    unlock();
    const std::string path = "/received-" + std::to_string(++page);
    rig.site().server().route("POST", path, [](const standin::Request&) { return html("<title>Saved</title>"); });
    Json view = show("/shop-" + std::to_string(page),
                     "<!doctype html><title>Shop</title><form method=post action=" + path + " " + item.form_attributes +
                         "><input name=item value=tea><button>Add</button></form><script>const form = document.forms[0];" +
                         item.script + "</script>");
    Json button = control(view, "Add");
    Json clicked = answer("click", button);
    const bool kept = std::string_view(item.clicked) == "kept";
    if (kept) {
      // A form its page keeps for itself is not sent by an approved send either, once the page
      // stayed quiet, and the page is left unlocked, as it was.
      EXPECT_EQ(clicked["ok"], true) << clicked.dump();
      Json sent = answer("send_approved", approval(button));
      EXPECT_EQ(sent["code"], "not_sent") << sent.dump();
      EXPECT_EQ(sent["detail"], "script");
      EXPECT_EQ(sent["state"]["locked"], nullptr);
      EXPECT_EQ(posts(path), 0u);
      continue;
    }
    if (std::string_view(item.clicked) == "ok") {
      EXPECT_EQ(clicked["ok"], true) << clicked.dump();
      EXPECT_EQ(clicked["how"], "click");
      testing::eventually([&] { return posts(path) == item.arrived; });
      EXPECT_EQ(posts(path), item.arrived);
      continue;
    }
    EXPECT_EQ(clicked["code"], item.clicked) << clicked.dump();
    EXPECT_EQ(clicked["state"]["locked"], nullptr);
    EXPECT_EQ(posts(path), 0u);
    // The pop-up the page opened is current, as after a person's click, and the answer says so.
    if (std::string_view(item.name).find("pop-up") != std::string_view::npos) {
      EXPECT_EQ(clicked["notes"]["popups"], 1) << clicked.dump();
      continue;
    }
    // The browser's post, held, is what the approved send carries: the form leaves once.
    Json fields = approval(button);
    EXPECT_FALSE(says(fields["submission"], "script")) << fields.dump();
    Json sent = answer("send_approved", fields);
    EXPECT_EQ(sent["ok"], true) << sent.dump();
    EXPECT_EQ(posts(path), 1u);
  }
}

// A form whose page cancels its submit and posts it later, once work of its own has ended: work of
// any kind, the page's loops running or not. Its post is held by the engine and answered once:
// by the click when it came before the click answered, else by the next operation on the page,
// which does nothing else then. No answer is `ok` with the post held and untold.
TEST_F(FormsOnChromium, APostItsPageMakesAfterWorkOfItsOwnIsAnsweredByTheClickOrTheNextOperation) {
  struct Route {
    const char* name;
    const char* before;  // the page's own set-up, given `form`, `button` and `send()`
    const char* then;    // run in the cancelled submit's listener
  };
  rig.site().server().route("GET", "/bot-check", [](const standin::Request&) {
    return html("<!doctype html><script>onmessage = (e) => setTimeout(() => e.source.postMessage('passed', '*'), 200);</script>");
  });
  rig.site().server().route("GET", "/pixel", [](const standin::Request&) { return html("x"); });
  rig.site().server().route("GET", "/token", [](const standin::Request&) {
    return standin::Reply{200, "t0k3n", {{"Content-Type", "text/plain"}}};
  });
  const std::string frame = rig.site().url("b", "/bot-check");
  const std::string frame_route = "const check = document.createElement('iframe'); check.src = '" + frame +
                                  "'; document.body.append(check); addEventListener('message', (e) => { if (e.data === 'passed') send(); });";
  const Route routes[] = {
      {"another site's frame answering", frame_route.c_str(), "check.contentWindow.postMessage('check', '*');"},
      {"a worker's answer",
       "const worker = new Worker(URL.createObjectURL(new Blob(['onmessage = () => setTimeout(() => postMessage(1), 300)']))); "
       "worker.onmessage = send;",
       "worker.postMessage('check');"},
      {"a blob read", "", "new Blob(['x'.repeat(1e6)]).text().then(send);"},
      {"a file reader", "", "const reader = new FileReader(); reader.onload = send; reader.readAsText(new Blob(['x'.repeat(1e6)]));"},
      {"an image load", "", "const image = new Image(); image.onload = image.onerror = send; image.src = '/pixel?' + Date.now();"},
      {"an animation's end", "", "button.addEventListener('animationend', send, {once: true}); button.style.animation = 'fade .4s';"},
      {"a module import", "", "import('data:text/javascript,export default 1').then(send);"},
      {"an IndexedDB open", "", "indexedDB.open('shop-' + Date.now()).onsuccess = send;"},
      {"a token the button's click listener fetched",
       "let token; button.addEventListener('click', () => { token = fetch('/token').then((r) => r.text()); });",
       "token.then(send);"},
      {"a plain timer", "", "setTimeout(send, 400);"},
  };
  // Loops of the page's own that run all along, as on most real pages.
  const std::string loops =
      "(function frame() { requestAnimationFrame(frame); })(); setInterval(() => { document.title = 'Shop ' + Date.now() % 7; }, 50);";
  int page = 0;
  for (const bool with_loops : {false, true}) {
    for (const auto& route : routes) {
      SCOPED_TRACE(std::string(route.name) + (with_loops ? ", the page's loops running" : ""));
      unlock();
      const std::string path = "/later-" + std::to_string(++page);
      rig.site().server().route("POST", path, [](const standin::Request&) { return html("<title>Saved</title>"); });
      Json view = show("/later-shop-" + std::to_string(page),
                       "<!doctype html><title>Shop</title><style>@keyframes fade { from { opacity: .5 } to { opacity: 1 } }"
                       "</style><form method=post action=" + path +
                           "><input name=item value=tea><button>Add</button></form><script>"
                           "const form = document.forms[0], button = form.querySelector('button');"
                           "const send = () => form.submit();" +
                           std::string(route.before) + (with_loops ? loops : "") +
                           "form.addEventListener('submit', (e) => { e.preventDefault();" + route.then + " });</script>");
      const std::uint64_t held_before = held_posts();
      Json clicked = answer("click", control(view, "Add"));
      const bool told = clicked["code"] == "needs_approval";
      EXPECT_TRUE(told || (clicked["ok"] == true && !notes_hold_post(clicked, path))) << clicked.dump();
      // The page did post, later, and its post was held.
      EXPECT_TRUE(testing::eventually([&] { return held_posts() > held_before; }, std::chrono::seconds(60)));
      EXPECT_EQ(posts(path), 0u);
      Json next = answer("read");
      if (!told) {
        EXPECT_EQ(next["code"], "needs_approval") << next.dump();
        EXPECT_EQ(next["detail"], "posted");
        EXPECT_EQ(next["posted"][0]["path"], path) << next.dump();
        next = answer("read");
      }
      EXPECT_EQ(next["ok"], true) << next.dump();
    }
  }
}

// A page whose "Save" link (no submit button) posts its form a while after the click answered `ok`:
// whatever operation comes next answers needs_approval for that post and does nothing of its own
// (no press, no typing, no lock, no other page); the one after it acts as usual.
TEST_F(FormsOnChromium, APostHeldAfterItsClickAnsweredIsTheNextOperationsAnswer) {
  struct Next {
    const char* op;
    // The fields given the page's reading; empty for none.
    std::function<Json(const Json&)> fields;
  };
  const std::vector<Next> nexts = {
      {"read", [](const Json&) { return Json::object(); }},
      {"screenshot", [](const Json&) { return Json::object(); }},
      {"click", [](const Json& view) { return control(view, "Count"); }},
      {"type", [](const Json& view) { return with(control(view, "note"), "text", "hello"); }},
      {"select", [](const Json& view) { return with(control(view, "size"), "option", "Large"); }},
      {"submission", [](const Json& view) { return control(view, "Count"); }},
      {"open", [this](const Json&) { return Json{{"url", rig.site().url("a", "/elsewhere")}}; }},
  };
  rig.site().server().route("GET", "/elsewhere", [](const standin::Request&) { return html("<title>Elsewhere</title>"); });
  int page = 0;
  for (const auto& next : nexts) {
    SCOPED_TRACE(next.op);
    unlock();
    const std::string path = "/saved-" + std::to_string(++page);
    rig.site().server().route("POST", path, [](const standin::Request&) { return html("<title>Saved</title>"); });
    Json view = show("/editor-" + std::to_string(page),
                     "<!doctype html><title>Editor</title><form method=post action=" + path +
                         "><input name=note value=draft><select name=size><option>Small<option>Large</select></form>"
                         "<a href=# onclick=\"setTimeout(() => document.forms[0].submit(), 700); return false\">Save</a>"
                         "<button onclick=\"window.count = (window.count || 0) + 1\">Count</button>");
    const std::uint64_t held_before = held_posts();
    Json clicked = answer("click", control(view, "Save"));
    ASSERT_EQ(clicked["ok"], true) << clicked.dump();
    ASSERT_TRUE(testing::eventually([&] { return held_posts() > held_before; }));
    Json told = answer(next.op, next.fields(view));
    EXPECT_EQ(told["code"], "needs_approval") << told.dump();
    EXPECT_EQ(told["detail"], "posted");
    EXPECT_EQ(told["posted"], Json::array({Json{{"method", "POST"}, {"host", "a.test"}, {"path", path}}})) << told.dump();
    EXPECT_EQ(told["state"]["locked"], nullptr);
    EXPECT_EQ(page_value("[window.count || 0, document.forms[0].note.value, document.forms[0].size.value, document.title]"),
              Json::array({0, "draft", "Small", "Editor"}));
    Json acted = answer(next.op, next.fields(view));
    EXPECT_EQ(acted["ok"], true) << acted.dump();
    EXPECT_EQ(posts(path), 0u);
  }
}

// A chooser whose page posts its form as soon as it changes (a currency or a country): the select
// is done, and the post it led to is held, so the select answers needs_approval naming that post,
// never `ok`; the next operation acts as usual.
TEST_F(FormsOnChromium, AnActDuringWhichItsPagePostsAnswersThePost) {
  struct Case {
    const char* name;
    const char* on_change;
  };
  const Case cases[] = {
      {"posting on change", "this.form.submit()"},
      {"posting once a check answered", "fetch('/check').then(() => this.form.submit())"},
  };
  rig.site().server().route("GET", "/check", [](const standin::Request&) {
    return standin::Reply::json(200, Json{{"available", true}});
  });
  int page = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    unlock();
    const std::string path = "/currency-" + std::to_string(++page);
    rig.site().server().route("POST", path, [](const standin::Request&) { return html("<title>Saved</title>"); });
    Json view = show("/prices-" + std::to_string(page),
                     "<!doctype html><title>Prices</title><form method=post action=" + path +
                         "><select name=currency onchange=\"" + item.on_change +
                         "\"><option>EUR<option>USD</select></form>");
    Json chosen = answer("select", with(control(view, "currency"), "option", "USD"));
    EXPECT_EQ(chosen.value("code", Json()), "needs_approval") << chosen.dump();
    EXPECT_FALSE(chosen.contains("detail")) << chosen.dump();
    EXPECT_EQ(chosen.value("posted", Json()), Json::array({Json{{"method", "POST"}, {"host", "a.test"}, {"path", path}}}))
        << chosen.dump();
    EXPECT_EQ(page_value("document.forms[0].currency.value"), "USD");
    Json next = answer("read");
    EXPECT_EQ(next.value("ok", Json()), true) << next.dump();
    EXPECT_EQ(posts(path), 0u);
  }
}

// A named submit button (an admin form's "Save") whose page submits the form itself, after a
// timer, a check or a question, or disables the button on its way: the browser posts the form
// without the button's entry, as after a person's click. The send of a record listing the entry
// delivers nothing and says why; the form's next record leaves the entry out and says so, and its
// send delivers just that. A page that lets the browser post with the button delivers the entry.
// Each page is clicked as it came, once typed into, and once locked; what reaches the site is the
// last approved record, byte for byte.
TEST_F(FormsOnChromium, ANamedSubmitButtonSendsWhatAPersonsClickSends) {
  // The sends a page's form takes, each refused one followed by a fresh approval: the details of
  // the refusals in order ("button": the page left the button's entry out; "script": its scripts
  // sent something else), whether the first record lists the button's entry (a double-press guard
  // that disabled the button at the click has it left out already), and whether the last send
  // delivers (a locked page holds its own check, and so never posts).
  struct Way {
    std::vector<std::string> refused;
    bool listed = true;
    bool delivers = true;
  };
  struct Case {
    const char* name;
    const char* script;  // the page's own, given `form`
    Way as_it_came, typed, locked;
  };
  const Way sent{}, dropped{{"button"}}, never{{"script"}, true, false};
  const Case cases[] = {
      {"a listener that logs", "form.addEventListener('submit', () => console.log('saving'))", sent, sent, sent},
      {"submit() 300 ms after the submit event",
       "form.addEventListener('submit', (e) => { e.preventDefault(); setTimeout(() => form.submit(), 300); })", sent,
       dropped, dropped},
      {"submit() 2.5 s after the submit event",
       "form.addEventListener('submit', (e) => { e.preventDefault(); setTimeout(() => form.submit(), 2500); })", sent,
       dropped, dropped},
      {"submit() 500 ms after a check answered",
       "form.addEventListener('submit', (e) => { e.preventDefault(); fetch('/check').then(() => setTimeout(() => form.submit(), 500)); })",
       sent, never, never},
      {"submit() 800 ms after a check answered",
       "form.addEventListener('submit', (e) => { e.preventDefault(); fetch('/check').then(() => setTimeout(() => form.submit(), 800)); })",
       sent, never, never},
      {"a double-press guard", "form.addEventListener('submit', (e) => { e.submitter.disabled = true; })",
       Way{{}, false}, dropped, dropped},
      {"a listener asking confirm() before submit()",
       "form.addEventListener('submit', (e) => { e.preventDefault(); if (confirm('Save it?')) form.submit(); })", dropped,
       dropped, dropped},
      {"a token set, then submit()",
       "form.addEventListener('submit', (e) => { e.preventDefault(); form.elements.token.value = 'k42'; form.submit(); })",
       sent, Way{{"script", "button?"}}, Way{{"script", "button?"}}},
  };
  rig.site().server().route("GET", "/check", [](const standin::Request&) {
    return standin::Reply::json(200, Json{{"available", true}});
  });
  auto lists_button = [](const Json& record) {
    for (const auto& entry : record["fields"])
      if (entry[0] == "_save") return true;
    return false;
  };
  int page = 0;
  for (const auto& item : cases) {
    for (Start start : {Start::as_it_came, Start::typed, Start::locked}) {
      const bool typed = start == Start::typed;
      SCOPED_TRACE(item.name + start_words(start));
      unlock();
      const std::string path = "/saved-" + std::to_string(++page);
      rig.site().server().route("POST", path, [](const standin::Request&) { return html("<title>Saved</title>"); });
      Json view = show("/admin-" + std::to_string(page),
                       "<!doctype html><title>Change</title><form method=post action=" + path + "><input name=title" +
                           (typed ? "" : " value=Tea") + "><input type=hidden name=token>" +
                           "<button name=_save value=1>Save</button></form>" +
                           "<script>const form = document.forms[0];" + item.script + "</script>");
      begin(view, start, "title", "Tea");
      Json button = control(view, "Save");
      // A page that kept the submit may post it after the click answered: ok then, and the post
      // is the next operation's answer.
      const std::uint64_t held_before = held_posts();
      Json clicked = answer("click", button);
      EXPECT_TRUE(clicked["code"] == "needs_approval" || (start == Start::as_it_came && clicked["ok"] == true))
          << clicked.dump();
      told_after(clicked, held_before, path);
      const Way& way = typed ? item.typed : start == Start::locked ? item.locked : item.as_it_came;
      Json fields = approval(button);
      EXPECT_EQ(lists_button(fields["submission"]), way.listed) << fields.dump();
      Json sent = answer("send_approved", fields);
      for (std::size_t i = 0; i < way.refused.size(); ++i) {
        // A refusal marked "?" may not come: the page's own post at the refused send before it may
        // have shown the browser posting the form, whose next send then goes with the entry.
        const bool may_not_come = way.refused[i].ends_with('?');
        if (may_not_come && sent["ok"] == true) break;
        const std::string detail = way.refused[i].substr(0, way.refused[i].size() - (may_not_come ? 1 : 0));
        EXPECT_EQ(sent["code"], "not_sent") << sent.dump();
        EXPECT_EQ(sent["detail"], detail);
        // A page that was not locked before the send is left as it was.
        EXPECT_EQ(sent["state"]["locked"], lock_word(start));
        EXPECT_EQ(posts(path), 0u);
        if (!way.delivers) break;
        fields = approval(button);
        if (detail == "button") {
          EXPECT_FALSE(lists_button(fields["submission"])) << fields.dump();
          // It says so, unless the page's guard disabled the button at the send: then it lists no entry of its own.
          EXPECT_TRUE(says(fields["submission"], "button_dropped") ||
                      page_value("document.querySelector('[name=_save]').disabled") == true)
              << fields.dump();
        }
        sent = answer("send_approved", fields);
      }
      if (!way.delivers) {
        // Its check held, the page never posts: nothing leaves.
        EXPECT_EQ(sent["notes"]["held"][0]["path"], "/check") << sent.dump();
        EXPECT_EQ(posts(path), 0u);
        continue;
      }
      EXPECT_EQ(sent["ok"], true) << sent.dump();
      EXPECT_TRUE(testing::eventually([&] { return posts(path) == 1u; }));
      EXPECT_EQ(body(path), encoded(fields["submission"]));
    }
  }
}

// Each posting form a site may build, clicked as it is, after something was typed into it, and
// locked: the click says the form needs approval (and why, when the page asked a question that was
// answered no), or, when the page posts only after the click answered, the next operation does;
// nothing reaches the site, the page stays current with no tab added, and the approved send
// delivers exactly the approved record once, in a new tab when the form says so.
TEST_F(FormsOnChromium, EachPostingFormShapeLeavesOnceAsApproved) {
  struct Case {
    const char* name;
    const char* form;    // the form's attributes besides method and action
    const char* inside;  // after the item field
    const char* after;   // after the form
    const char* script;  // the page's own, given `form`
    const char* arrived;  // the body the site receives from the approved send
  };
  const Case cases[] = {
      {"a listener that logs", "", "<button>Add</button>", "", "form.addEventListener('submit', () => console.log('sending'))",
       "item=tea"},
      {"submit() 300 ms after the submit event", "", "<button>Add</button>", "",
       "form.addEventListener('submit', (e) => { e.preventDefault(); setTimeout(() => form.submit(), 300); })", "item=tea"},
      {"submit() 2.5 s after the submit event", "", "<button>Add</button>", "",
       "form.addEventListener('submit', (e) => { e.preventDefault(); setTimeout(() => form.submit(), 2500); })", "item=tea"},
      {"submit() 500 ms after a check answered", "", "<button>Add</button>", "",
       "form.addEventListener('submit', (e) => { e.preventDefault(); fetch('/check').then(() => setTimeout(() => form.submit(), 500)); })",
       "item=tea"},
      {"submit() 800 ms after a check answered", "", "<button>Add</button>", "",
       "form.addEventListener('submit', (e) => { e.preventDefault(); fetch('/check').then(() => setTimeout(() => form.submit(), 800)); })",
       "item=tea"},
      {"requestSubmit() after a check", "", "<button>Add</button>", "",
       "let checked = false; form.addEventListener('submit', (e) => { if (checked) return; e.preventDefault();"
       "setTimeout(() => { checked = true; form.requestSubmit(); }, 300); })",
       "item=tea"},
      {"a token set, then submit()", "", "<input type=hidden name=token><button>Add</button>", "",
       "form.addEventListener('submit', (e) => { e.preventDefault(); form.elements.token.value = 'k42'; form.submit(); })",
       "item=tea&token=k42"},
      {"onsubmit asking confirm()", "onsubmit=\"return confirm('Add it?')\"", "<button>Add</button>", "", "", "item=tea"},
      {"a listener asking confirm() before submit()", "", "<button>Add</button>", "",
       "form.addEventListener('submit', (e) => { e.preventDefault(); if (confirm('Add it?')) form.submit(); })", "item=tea"},
      {"a button outside its form", "id=shop", "", "<button form=shop>Add</button>",
       "form.addEventListener('submit', () => console.log('sending'))", "item=tea"},
      {"a listener disabling the pressed button", "", "<button>Add</button>", "",
       "form.addEventListener('submit', (e) => { e.submitter.disabled = true; })", "item=tea"},
      {"Bootstrap-style validation", "novalidate", "<button>Add</button>", "",
       "form.addEventListener('submit', (e) => { if (!form.checkValidity()) { e.preventDefault(); e.stopPropagation(); }"
       "form.classList.add('was-validated'); })",
       "item=tea"},
      {"a form posting into a new tab", "target=_blank", "<button>Add</button>", "",
       "form.addEventListener('submit', () => console.log('sending'))", "item=tea"},
      {"a button posting into a new tab", "", "<button formtarget=_blank>Add</button>", "",
       "form.addEventListener('submit', () => console.log('sending'))", "item=tea"},
  };
  rig.site().server().route("GET", "/check", [](const standin::Request&) {
    return standin::Reply::json(200, Json{{"available", true}});
  });
  int page = 0;
  for (const auto& item : cases) {
    for (Start start : {Start::as_it_came, Start::typed, Start::locked}) {
      const bool typed = start == Start::typed;
      SCOPED_TRACE(item.name + start_words(start));
      unlock();
      const std::string path = "/received-shape-" + std::to_string(++page);
      rig.site().server().route("POST", path, [](const standin::Request&) { return html("<title>Saved</title>"); });
      Json view = show("/shape-" + std::to_string(page),
                       std::string("<!doctype html><title>Shop</title><form method=post action=") + path + " " + item.form +
                           "><input name=item" + (typed ? "" : " value=tea") + ">" + item.inside + "</form>" + item.after +
                           "<script>const form = document.forms[0];" + item.script + "</script>");
      begin(view, start, "item", "tea");
      Json button = control(view, "Add");
      auto shown = rig.with_state([](EngineState& state) { return std::pair{state.current_tab, state.tabs.size()}; });
      ASSERT_TRUE(shown.first) << "no current tab";
      const std::uint64_t held_before = held_posts();
      Json clicked = answer("click", button);
      const bool later = start == Start::as_it_came && std::string_view(item.script).find("preventDefault") != std::string_view::npos;
      EXPECT_TRUE(clicked["code"] == "needs_approval" || (later && clicked["ok"] == true)) << clicked.dump();
      told_after(clicked, held_before, path);
      const bool asked = start == Start::as_it_came && std::string_view(item.name).find("confirm") != std::string_view::npos;
      EXPECT_EQ(clicked.value("detail", Json()), asked ? Json("question") : Json()) << clicked.dump();
      EXPECT_EQ(posts(path), 0u);
      // A tab the browser opened for the held post goes with it.
      EXPECT_TRUE(rig.wait_until([&](EngineState& state) {
        return state.current_tab == shown.first && state.tabs.size() == shown.second;
      }));

      Json fields = approval(button);
      Json sent = answer("send_approved", fields);
      // A locked page (typed into or not) keeps its own requests to itself: its check is held, so
      // its post never comes and nothing leaves.
      if (start != Start::as_it_came && std::string_view(item.name).find("after a check answered") != std::string_view::npos) {
        EXPECT_EQ(sent["code"], "not_sent") << sent.dump();
        EXPECT_EQ(sent["detail"], "script");
        EXPECT_EQ(sent["notes"]["held"][0]["path"], "/check") << sent.dump();
        EXPECT_EQ(posts(path), 0u);
        continue;
      }
      // A token the page's script adds at the send was not in the record taken before it: refused,
      // with the approval kept, until the person approves the record that shows it.
      if (start != Start::as_it_came && std::string_view(item.name).starts_with("a token")) {
        EXPECT_EQ(sent["code"], "not_sent") << sent.dump();
        EXPECT_EQ(posts(path), 0u);
        fields = approval(button);
        sent = answer("send_approved", fields);
      }
      EXPECT_EQ(sent["ok"], true) << sent.dump();
      if (sent["ok"] != true) continue;
      EXPECT_TRUE(testing::eventually([&] { return posts(path) == 1u; }));
      EXPECT_EQ(posts(path), 1u);
      EXPECT_EQ(body(path), item.arrived);
      EXPECT_EQ(body(path), encoded(fields["submission"]));
      EXPECT_EQ(sent["view"]["title"], "Saved");
      const bool new_tab = std::string_view(item.name).ends_with("into a new tab");
      EXPECT_EQ(sent["view"]["tab"] != *shown.first, new_tab) << sent["view"].dump();
    }
  }
}

TEST_F(FormsOnChromium, AButtonThatReactsLateIsPressedOnce) {
  rig.site().server().route("POST", "/basket", [](const standin::Request&) {
    return standin::Reply{200, "1", {{"Content-Type", "text/plain"}}};
  });
  struct Case {
    const char* name;
    const char* reaction;  // what the button does a while after its press
    const char* done;       // true once the reaction has come
  };
  const Case cases[] = {
      {"a basket posting after a second",
       "setTimeout(() => fetch('/basket', {method: 'POST', body: 'item=1'}).then((r) => r.text())"
       ".then((n) => count.textContent = n), 1000)",
       "count.textContent === '1'"},
      {"a row added after a second and a half", "setTimeout(() => rows.append(document.createElement('li')), 1500)",
       "rows.children.length === 1"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Json view = show("/late", std::string("<!doctype html><title>Shop</title><p id=count>0</p><ul id=rows></ul>"
                                          "<button onclick=\"window.presses = (window.presses || 0) + 1; ") +
                                  item.reaction + "\">Add</button>");
    std::size_t before = posts("/basket");
    Json clicked = answer("click", control(view, "Add"));
    ASSERT_EQ(clicked["ok"], true) << clicked.dump();
    EXPECT_EQ(clicked["how"], "trusted");
    // Every press the click made was made before it answered.
    EXPECT_EQ(page_value("window.presses"), 1);
    EXPECT_TRUE(testing::eventually([&] { return page_value(item.done) == true; }));
    EXPECT_EQ(posts("/basket") - before, std::string_view(item.name).starts_with("a basket") ? 1u : 0u);
  }

}

TEST_F(FormsOnChromium, AnApprovedUploadFillsARequiredFileInput) {
  rig.site().server().route("POST", "/received-upload", [](const standin::Request&) { return html("<title>Saved</title>"); });
  const std::string file = "page one\n";
  struct Case {
    const char* name;
    const char* extra;  // besides the required input the upload fills
    bool sent;
  };
  const Case cases[] = {
      {"the upload's input alone is required", "", true},
      {"another required file input stays empty", "<input type=file name=other required>", false},
  };
  std::size_t arrived = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Json view = show("/upload", std::string("<!doctype html><title>Upload</title><form method=post action=/received-upload "
                                            "enctype=multipart/form-data><input name=title value=Report>"
                                            "<input type=file name=doc required>") +
                                    item.extra + "<button>Save</button></form>");
    Json fields = approval(control(view, "Save"), "upload");
    fields["upload"] = {{"field", "doc"}, {"name", "page.txt"}, {"bytes", file.size()}, {"sha256", sha256_hex(file)}};
    // Without the file the browser's check stops the form: refused with the approval kept.
    Json click = fields;
    click["kind"] = "click";
    click.erase("upload");
    Json stopped = answer("send_approved", click);
    EXPECT_EQ(stopped["code"], "not_sent") << stopped.dump();
    EXPECT_EQ(stopped["detail"], "invalid");

    Json answered = answer("send_approved", fields, file);
    if (!item.sent) {
      EXPECT_EQ(answered["code"], "not_sent") << answered.dump();
      EXPECT_EQ(answered["detail"], "invalid");
      EXPECT_EQ(posts("/received-upload"), arrived);
      continue;
    }
    ASSERT_EQ(answered["ok"], true) << answered.dump();
    ASSERT_EQ(posts("/received-upload"), ++arrived);
    std::string body;
    for (const auto& request : rig.site().server().requests())
      if (request.method == "POST" && request.path == "/received-upload") body = request.body;
    EXPECT_NE(body.find("filename=\"page.txt\"\r\nContent-Type: text/plain\r\n\r\n" + file), std::string::npos) << body;
  }
}

// Each row lets Chromium send the form its own way with the page's scripts running, and compares
// whether its check stopped the form (it fires "invalid" then) with the engine's record; where
// Chromium sends, the approved send sends too.
TEST_F(FormsOnChromium, InvalidAgreesWithTheBrowsersOwnCheck) {
  struct Case {
    const char* name;
    std::string form;      // inside <form method=post action=/received-check>
    const char* control;  // whose record is approved
    const char* kind;
    const char* prepare;  // the page's own script before the send
    const char* send;     // how the page (or a person's Enter in field q) sends it
  };
  const Case cases[] = {
      {"Enter whose default button says formnovalidate",
       "<input name=code required><input name=q value=x><button formnovalidate>Go</button>", "q", "enter", "",
       "enter"},
      {"a required field left empty", "<input name=code required><button>Go</button>", "Go", "click", "",
       "form.requestSubmit(form.querySelector('button'))"},
      {"a postback link", "<input name=code required><a href=\"javascript:form.submit()\">Save</a>", "Save", "click", "",
       "form.submit()"},
      {"minlength on a value set by script", "<input name=code minlength=5><button>Go</button>", "Go", "click",
       "form.elements.code.value = 'ab'", "form.requestSubmit(form.querySelector('button'))"},
      {"maxlength on a value set by script", "<input name=code maxlength=2><button>Go</button>", "Go", "click",
       "form.elements.code.value = 'abcdef'", "form.requestSubmit(form.querySelector('button'))"},
  };
  rig.site().server().route("POST", "/received-check", [](const standin::Request&) { return html("<title>Saved</title>"); });
  std::size_t arrived = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    unlock();
    Json view = show("/check", "<!doctype html><title>Check</title><form method=post action=/received-check>" + item.form +
                                   "</form><script>const form = document.forms[0];"
                                   "document.addEventListener('invalid', () => window.stopped = true, true);</script>");
    page_value(std::string(item.prepare) + ";0");
    Json fields = approval(control(view, item.control), item.kind);
    const bool recorded_invalid = says(fields["submission"], "invalid");

    const std::uint64_t held_before = held_posts();
    if (std::string_view(item.send) == "enter") {
      page_value("form.elements.q.focus()");
      for (const char* type : {"keyDown", "keyUp"})
        rig.tab_call(rig.current_tab(), "Input.dispatchKeyEvent",
                     {{"type", type}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"text", "\r"}});
    } else {
      page_value(std::string(item.send) + ";0");
    }
    const bool stopped = page_value("window.stopped === true") == true;
    // A form the browser sends posts itself, which the unlocked page holds.
    if (!stopped) {
      EXPECT_TRUE(testing::eventually([&] { return held_posts() > held_before; }));
    }
    EXPECT_EQ(recorded_invalid, stopped) << fields["submission"].dump();

    Json answered = answer("send_approved", fields);
    if (stopped) {
      EXPECT_EQ(answered["code"], "not_sent") << answered.dump();
      EXPECT_EQ(answered["detail"], "invalid");
    } else {
      EXPECT_EQ(answered["ok"], true) << answered.dump();
    }
    if (!stopped && answered["ok"] == true) ++arrived;
    EXPECT_EQ(posts("/received-check"), arrived);
  }
}

TEST_F(FormsOnChromium, FormsNoRecordCanDescribeKeepTheirApproval) {
  struct Case {
    const char* name;
    std::string form;
    const char* control;
    const char* detail;
  };
  const Case cases[] = {
      {"a form-associated custom element",
       "<form method=post action=/received-odd><rating-input name=stars></rating-input><button>Rate</button></form>"
       "<script>customElements.define('rating-input', class extends HTMLElement { static formAssociated = true;"
       "constructor() { super(); this.attachInternals().setFormValue('5'); } });</script>",
       "Rate", "custom"},
      {"a form sent as plain text", "<form method=post action=/received-odd enctype=text/plain><input name=note value=hi>"
       "<button>Send</button></form>", "Send", "encoding"},
      {"a button sending plain text", "<form method=post action=/received-odd><input name=note value=hi>"
       "<button formenctype=text/plain>Send</button></form>", "Send", "encoding"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Json fields = approval(control(show("/odd", "<!doctype html><title>Odd</title>" + item.form), item.control));
    for (int twice = 0; twice < 2; ++twice) {
      Json refused = answer("send_approved", fields);
      EXPECT_EQ(refused["code"], "not_sent") << refused.dump();
      EXPECT_EQ(refused["detail"], item.detail);
    }
  }
  EXPECT_EQ(posts("/received-odd"), 0u);
}

TEST_F(FormsOnChromium, AHiddenCopyOfANumberedControlInAShadowTreeLosesItsNumber) {
  Json view = show("/shadow", "<!doctype html><title>Widget</title><div id=shown></div><div id=hidden hidden></div><script>"
                              "const shown = document.getElementById('shown').attachShadow({mode: 'open'});"
                              "shown.innerHTML = '<button>Buy</button>';"
                              "shown.querySelector('button').addEventListener('click', () => document.title = 'Bought');"
                              "const hidden = document.getElementById('hidden').attachShadow({mode: 'open'});"
                              "window.copy = () => hidden.replaceChildren(shown.querySelector('button').cloneNode(true));"
                              "</script>");
  Json buy = control(view, "Buy");
  page_value("copy()");
  for (int read = 0; read < 2; ++read) ASSERT_EQ(answer("read")["ok"], true);
  Json clicked = answer("click", buy);
  ASSERT_EQ(clicked["ok"], true) << clicked.dump();
  EXPECT_EQ(clicked["view"]["title"], "Bought");
}

TEST_F(FormsOnChromium, ANumberedControlMovedIntoANewShadowTreeBesideItsCopyIsNotClicked) {
  Json view = show("/moved", "<!doctype html><title>Widget</title><div><button>Buy</button></div><div id=later></div><script>"
                             "const buy = document.querySelector('button');"
                             "buy.addEventListener('click', () => document.title = 'Bought');"
                             "window.move = () => { buy.replaceWith(buy.cloneNode(true));"
                             "document.getElementById('later').attachShadow({mode: 'open'}).append(buy); };</script>");
  Json button = control(view, "Buy");
  page_value("move(); 0");
  Json clicked = answer("click", button);
  EXPECT_EQ(clicked["code"], "changed") << clicked.dump();
  EXPECT_EQ(page_value("document.title"), "Widget");
}

}  // namespace
}  // namespace vorn::engine
