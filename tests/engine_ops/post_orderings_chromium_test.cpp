// Posts a page makes on its own, in orderings nobody listed: random seeds pick the work the page
// does before it posts its form (one or two kinds, chained), a delay around the click's answer,
// whether the page runs loops of its own, and the operation that comes next. Whatever the order,
// the post never reaches the site, each held post is told exactly once (by the click when it was
// held before the click answered, else by the next operation on the page), and an operation sent
// once the post was held answers it. A failure names its seed; VORN_POST_SEED replays its ordering
// (the moments the machine gives each step are its own), and VORN_POST_ORDERINGS sets how many run.
#include "engine/support/rig_test.hpp"
#include "engine/tabs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

using testing::html;

// Work the page may do before it posts: JavaScript taking `next`, called once the work ended.
struct Work {
  const char* name;
  const char* script;
};
const Work works[] = {
    {"another site's frame answering", "(next) => { waiting = next; check.contentWindow.postMessage('check', '*'); }"},
    {"a worker's answer", "(next) => { worker.onmessage = () => next(); worker.postMessage('check'); }"},
    {"a blob read", "(next) => new Blob(['x'.repeat(1e6)]).text().then(() => next())"},
    {"a file reader",
     "(next) => { const reader = new FileReader(); reader.onload = () => next(); reader.readAsText(new Blob(['x'.repeat(1e6)])); }"},
    {"an image load",
     "(next) => { const image = new Image(); image.onload = image.onerror = () => next(); image.src = '/pixel?' + Math.random(); }"},
    {"an animation's end",
     "(next) => { button.addEventListener('animationend', () => next(), {once: true}); button.style.animation = 'none';"
     "void button.offsetWidth; button.style.animation = 'fade .4s'; }"},
    {"a module import", "(next) => import('data:text/javascript,export default ' + Math.random()).then(() => next())"},
    {"an IndexedDB open", "(next) => { indexedDB.open('shop-' + Math.random()).onsuccess = () => next(); }"},
    {"a token the button's click listener fetched", "(next) => token.then(() => next())"},
    {"a plain timer", "(next) => setTimeout(next, 400)"},
};

// What the page sets up at load for the work above: another site's checking frame, a worker, and a
// click listener on the button fetching a token.
std::string page_setup(const std::string& frame) {
  return "let waiting = null, token = null;"
         "const check = document.createElement('iframe'); check.src = '" + frame + "'; document.body.append(check);"
         "addEventListener('message', (e) => { if (e.data === 'passed' && waiting) { const next = waiting; waiting = null; next(); } });"
         "const worker = new Worker(URL.createObjectURL(new Blob(['onmessage = () => setTimeout(() => postMessage(1), 300)'])));"
         "button.addEventListener('click', () => { token = fetch('/token').then((r) => r.text()); });";
}

// The operation after the click, given the click's page reading.
struct Next {
  const char* op;
  std::function<Json(const Json&)> fields;
};

struct Ordering {
  std::uint32_t seed = 0;
  std::vector<std::size_t> chain;  // indexes into `works`
  int delay_ms = 0;                // after the work, before the post
  bool loops = false;
  std::size_t next = 0;            // index into the operations; the last is none
  std::string describe(const std::vector<Next>& nexts) const {
    std::string words = "seed " + std::to_string(seed) + ":";
    for (auto index : chain) words += std::string(" ") + works[index].name + ",";
    words += " then " + std::to_string(delay_ms) + " ms" + (loops ? ", the page's loops running" : "") + "; next " +
             (next < nexts.size() ? nexts[next].op : "none");
    return words;
  }
};

Ordering ordering_of(std::uint32_t seed, std::size_t next_count) {
  std::mt19937 random(seed);
  auto below = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
  Ordering ordering{seed};
  const std::size_t steps = 1 + below(2);
  for (std::size_t i = 0; i < steps; ++i) ordering.chain.push_back(below(std::size(works)));
  ordering.delay_ms = static_cast<int>(below(3001));
  ordering.loops = below(2) == 1;
  ordering.next = below(next_count + 1);
  return ordering;
}

std::size_t setting(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? static_cast<std::size_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

class PostOrderings : public testing::RigTest {
 protected:
  std::uint64_t held_posts() {
    return rig.with_current_tab([](const TabRecord& tab) { return tab.held_posts; });
  }
  bool locked() {
    return rig.with_state([](EngineState& state) { return state.locked(); });
  }
  std::string address() {
    return rig.with_current_tab([](const TabRecord& tab) { return tab.address; });
  }
  void unlock() {
    rig.with_state([](EngineState& state) {
      unlock_engine(state);
      state.rate_window.clear();
    });
  }
  static Json with(Json fields, const char* key, const char* value) {
    fields[key] = value;
    return fields;
  }
  // Whether an answer tells of the post to `path`: the click's own needs_approval, or one listing it.
  static bool tells(const Json& answer, const std::string& path, bool own) {
    if (answer.value("code", Json()) != "needs_approval") return false;
    if (own && !answer.contains("posted")) return true;
    for (const auto& post : answer.value("posted", Json::array()))
      if (post.value("path", Json()) == path) return true;
    return false;
  }
};

TEST_F(PostOrderings, EveryPostIsHeldAndToldOnceWhateverItsOrdering) {
  rig.site().server().route("GET", "/bot-check", [](const standin::Request&) {
    return html("<!doctype html><script>onmessage = (e) => setTimeout(() => e.source.postMessage('passed', '*'), 200);</script>");
  });
  rig.site().server().route("GET", "/pixel", [](const standin::Request&) { return html("x"); });
  rig.site().server().route("GET", "/token", [](const standin::Request&) {
    return standin::Reply{200, "t0k3n", {{"Content-Type", "text/plain"}}};
  });
  rig.site().server().route("GET", "/elsewhere", [](const standin::Request&) { return html("<title>Elsewhere</title>"); });
  rig.site().server().route("GET", "/rest", [](const standin::Request&) { return html("<title>Rest</title>"); });
  const std::string setup = page_setup(rig.site().url("b", "/bot-check"));
  const std::vector<Next> nexts = {
      {"read", [](const Json&) { return Json::object(); }},
      {"screenshot", [](const Json&) { return Json::object(); }},
      {"click", [](const Json& view) { return control(view, "Count"); }},
      {"type", [](const Json& view) { return with(control(view, "note"), "text", "hello"); }},
      {"select", [](const Json& view) { return with(control(view, "size"), "option", "Large"); }},
      {"submission", [](const Json& view) { return control(view, "Add"); }},
      {"open", [this](const Json&) { return Json{{"url", rig.site().url("a", "/elsewhere")}}; }},
  };
  const std::string loops =
      "(function frame() { requestAnimationFrame(frame); })(); setInterval(() => { document.title = 'Shop ' + Date.now() % 7; }, 50);";

  std::vector<std::uint32_t> seeds;
  if (std::size_t replay = setting("VORN_POST_SEED", 0); replay != 0) {
    seeds.push_back(static_cast<std::uint32_t>(replay));
  } else {
    std::uint32_t base = std::random_device{}() % 1'000'000 + 1;
    for (std::size_t i = 0; i < setting("VORN_POST_ORDERINGS", 24); ++i) seeds.push_back(base + static_cast<std::uint32_t>(i));
  }
  int page = 0;
  for (std::uint32_t seed : seeds) {
    const Ordering ordering = ordering_of(seed, nexts.size());
    const std::string words = ordering.describe(nexts);
    SCOPED_TRACE(words);
    unlock();
    const std::string path = "/ordered-" + std::to_string(++page);
    rig.site().server().route("POST", path, [](const standin::Request&) { return html("<title>Saved</title>"); });
    std::string chain = "const chain = [";
    for (auto index : ordering.chain) chain += std::string(works[index].script) + ",";
    chain += "];";
    const std::string run = "const run = (steps, done) => steps.length ? steps[0](() => run(steps.slice(1), done)) : done();";
    const std::string send = "const send = () => { window.sent = true; form.submit(); };";
    Json view = show("/ordered-shop-" + std::to_string(page),
                     "<!doctype html><title>Shop</title><style>@keyframes fade { from { opacity: .5 } to { opacity: 1 } }"
                     "</style><form method=post action=" + path +
                         "><input name=note value=draft><select name=size><option>Small<option>Large</select>"
                         "<button>Add</button></form><button type=button onclick=\"window.count = (window.count || 0) + 1\">Count"
                         "</button><script>const form = document.forms[0], button = form.querySelector('button');" +
                         setup + (ordering.loops ? loops : "") + chain + run + send +
                         "form.addEventListener('submit', (e) => { e.preventDefault(); run(chain, () => setTimeout(send, " +
                         std::to_string(ordering.delay_ms) + ")); });</script>");
    const std::uint64_t held_before = held_posts();

    std::vector<Json> answers;
    answers.push_back(answer("click", control(view, "Add")));
    const Json clicked = answers.back();
    EXPECT_TRUE(clicked.value("code", Json()) == "needs_approval" || clicked.value("ok", Json()) == true) << clicked.dump();
    const bool click_told = tells(clicked, path, true);
    EXPECT_TRUE(!click_told || held_posts() > held_before) << "told before anything was held: " << clicked.dump();

    if (ordering.next < nexts.size()) {
      const Next& next = nexts[ordering.next];
      // Held before the operation was asked for: that operation answers it, unless the click did.
      const bool held_already = held_posts() > held_before;
      answers.push_back(answer(next.op, next.fields(view)));
      const Json acted = answers.back();
      if (held_already && !click_told) {
        EXPECT_TRUE(tells(acted, path, false)) << acted.dump();
      }
      // An operation that answered only for the post did nothing of its own.
      if (acted.value("detail", Json()) == "posted") {
        EXPECT_EQ(page_value("[window.count || 0, document.forms[0].note.value, document.forms[0].size.value]"), Json::array({0, "draft", "Small"}))
            << acted.dump();
      }
    }
    // A page still shown and running posts in the end; a locked page's scripts are stopped, and
    // one left stops with its document.
    if (!locked() && address().find("/ordered-shop-") != std::string::npos) {
      EXPECT_TRUE(testing::eventually([&] { return held_posts() > held_before; }, std::chrono::seconds(60)));
    }
    // Readings until one answers as usual: at most one more tells.
    for (int i = 0; i < 2; ++i) {
      answers.push_back(answer("read"));
      if (answers.back().value("ok", Json()) == true) break;
    }
    EXPECT_EQ(answers.back().value("ok", Json()), true) << answers.back().dump();

    const std::uint64_t held = held_posts() - held_before;
    std::size_t told = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) told += tells(answers[i], path, i == 0) ? 1 : 0;
    EXPECT_LE(held, 1u);
    EXPECT_EQ(told, held) << "answers: " << Json(answers).dump();
    EXPECT_EQ(rig.site().server().count("POST", path), 0u);

    // The next ordering starts on a fresh page; a locked page is left before its scripts run again.
    if (locked()) {
      Json left = answer("open", Json{{"url", rig.site().url("a", "/rest")}});
      EXPECT_EQ(left.value("ok", Json()), true) << left.dump();
    }
  }
}

}  // namespace
}  // namespace vorn::engine
