/*
 * Turns what the page script reports into a numbered snapshot, and later finds a numbered control
 * again in the live page. A reading runs the script in the page, then finishes in one step on the
 * engine's state, where records are rebuilt, links remembered and fingerprints stored under a new
 * generation number. Finding a control starts from that number: the stored fingerprint goes to the
 * act script, whose answer is checked and rebuilt by the same record function. Page calls and
 * state steps alternate, so the tab may change between them.
 */
#include "engine/snapshot.hpp"

#include "core/utf8.hpp"
#include "engine/card_numbers.hpp"
#include "engine/page_scripts.hpp"
#include "engine/session_notes.hpp"
#include "engine/tabs.hpp"

namespace vorn::engine {

namespace asio = boost::asio;

namespace {

constexpr std::size_t most_controls = 400;
// After readings 1 to 9 the first is gone, and a control asked for by generation 1 answers
// "changed".
constexpr std::size_t kept_generations = 8;
constexpr std::size_t known_links_limit = 5000;
constexpr std::size_t link_bytes = 2000;
constexpr std::size_t href_characters = 2000;
constexpr std::size_t listed_options = 15;
constexpr std::size_t listed_choices = 50;
constexpr std::size_t option_characters = 40;

// A missing member and one that is not text both become "", so callers need no check of their own.
std::string text_member(const Json& raw, const char* key, std::size_t characters) {
  auto found = raw.find(key);
  if (found == raw.end() || !found->is_string()) return {};
  return first_characters(found->get_ref<const std::string&>(), characters);
}

// Only the JSON boolean counts: the text "true" or the number 1 gives false.
bool exactly_true(const Json& raw, const char* key) {
  auto found = raw.find(key);
  return found != raw.end() && found->is_boolean() && found->get<bool>();
}

// At most `most` labels, each cut to an option's length; an entry that is not text becomes "".
Json option_labels(const Json& raw_labels, std::size_t most) {
  Json labels = Json::array();
  for (const auto& label : raw_labels) {
    if (labels.size() == most) break;
    labels.push_back(label.is_string() ? first_characters(label.get_ref<const std::string&>(), option_characters)
                                       : std::string());
  }
  return labels;
}

std::string fingerprint_part(const Json& record, const char* key) {
  auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Each key is written whatever the page sent, and a value that is no object counts as an empty
// one. The reading relies on this when it takes "value" and "href" as text without checking.
Json element_record(const Json& raw_value, std::size_t position) {
  static const Json empty = Json::object();
  const Json& raw = raw_value.is_object() ? raw_value : empty;
  Json record = Json::object();
  auto ref = raw.find("ref");
  auto number = ref != raw.end() ? json_unsigned(*ref) : std::nullopt;
  // The third entry, at position 2, becomes number 3 when its own number cannot be used.
  record["ref"] = number ? *number : position + 1;
  record["tag"] = utf8_lower(text_member(raw, "tag", 40));
  record["type"] = utf8_lower(text_member(raw, "type", 100));
  record["role"] = text_member(raw, "role", 100);
  record["text"] = text_member(raw, "text", 100);
  record["label"] = text_member(raw, "label", 100);
  record["name"] = text_member(raw, "name", 200);
  record["autocomplete"] = text_member(raw, "autocomplete", 100);
  record["value"] = text_member(raw, "value", 120);
  auto checked = raw.find("checked");
  // Null means the page gave no checked state, which differs from false, an unchecked box.
  record["checked"] = checked != raw.end() && checked->is_boolean() ? *checked : Json(nullptr);
  auto options = raw.find("options");
  record["options"] = options != raw.end() && options->is_array() ? option_labels(*options, listed_options) : Json(nullptr);
  auto selected = raw.find("selected");
  if (selected != raw.end() && selected->is_string())
    record["selected"] = first_characters(selected->get_ref<const std::string&>(), 60);
  else if (selected != raw.end() && selected->is_array())
    record["selected"] = option_labels(*selected, listed_choices);  // a multiple select's choices
  else
    record["selected"] = nullptr;
  auto href = raw.find("href");
  std::string address = href != raw.end() && href->is_string() ? href->get<std::string>() : std::string();
  // An address over the limit is dropped whole, since a cut one could lead somewhere else.
  record["href"] = utf8_char_count(address) > href_characters ? std::string() : address;
  record["submits"] = exactly_true(raw, "submits");
  record["form_method"] = utf8_lower(text_member(raw, "form_method", 20));
  record["form_action"] = text_member(raw, "form_action", 2000);
  record["irreversible"] = exactly_true(raw, "irreversible");
  record["secret"] = exactly_true(raw, "secret");
  return record;
}

// A missing part stays as an empty place between its bars, so later parts keep their position: a
// submit button showing only "Save" gives button|submit|Save|||. The parts come from the rebuilt
// record, already cut to its limits.
std::string fingerprint(const Json& record) {
  std::string joined = fingerprint_part(record, "tag");
  for (const char* key : {"type", "text", "label", "name", "form_action"}) joined += "|" + fingerprint_part(record, key);
  return joined;
}

// A full list takes no more and drops none, so links shown early stay known. The empty text left
// by a dropped href is passed over here.
void add_known_link(EngineState& state, const std::string& address) {
  if (address.empty() || address.size() > link_bytes || state.known_links.size() >= known_links_limit) return;
  state.known_links.insert(address);
}

namespace {

// The loop's half of a reading: numbers, masking, generations and the snapshot itself.
Step<Json> finish_reading(EngineState& state, std::uint32_t tab_read, const Json& script) {
  auto place = place_lookup(state);
  if (!place) return std::unexpected(place.error());
  // The script ran while the engine went on, so the current tab may be another by now; its reading
  // must not be answered as the current page.
  if (place->tab != tab_read) return std::unexpected(OpError::with_detail("action_failed", "navigating"));
  TabRecord* tab = state.find_tab(tab_read);
  tab->acted_at.reset();  // the page is answered as it is: what the last act started is over

  Json elements = Json::array();
  auto raw_elements = script.find("elements");
  if (raw_elements != script.end() && raw_elements->is_array())
    for (const auto& raw : *raw_elements) {
      if (elements.size() == most_controls) break;
      elements.push_back(element_record(raw, elements.size()));
    }
  std::string text = text_member(script, "text", std::numeric_limits<std::size_t>::max());
  // Asks whether a person ever had the browser, not whether one has it now: what they typed can
  // still stand in the page after it is given back.
  if (state.handed_ever) {
    text = hide_card_numbers(text);
    for (auto& record : elements) record["value"] = hide_card_numbers(record["value"].get<std::string>());
  }
  std::string script_title = text_member(script, "title", title_characters);
  tab->title = script_title;
  // The address goes in uncut because the summary does the cutting, and it reduces the address to
  // its origin when the page is the person's.
  TabSummary summary = tab_summary(state.handed, tab, text_member(script, "url", std::numeric_limits<std::size_t>::max()),
                                   script_title);
  // The number rises before the fingerprints are stored, and they go in the order of the elements,
  // so control 1 is at index 0.
  ReadGeneration generation{++state.read_generation, {}};
  for (const auto& record : elements) {
    add_known_link(state, record["href"].get<std::string>());
    generation.fingerprints.push_back(fingerprint(record));
  }
  state.generations.push_back(std::move(generation));
  while (state.generations.size() > kept_generations) state.generations.pop_front();

  Json view = Json::object();
  view["gen"] = state.read_generation;
  view["tab"] = tab_read;
  view["url"] = summary.address;
  view["title"] = summary.title;
  if (summary.withheld) view["persons"] = true;
  view["elements"] = std::move(elements);
  view["text"] = std::move(text);
  view["more"] = exactly_true(script, "more");
  view["tabs"] = tab_list(state);
  view["state"] = state_object(state);
  // Collecting empties the notes, so it comes after the checks that can fail: a reading refused
  // above leaves them for the next answer.
  view["notes"] = collect_notes(*state.notes);
  return view;
}

}  // namespace

asio::awaitable<Step<Json>> read_page(const EngineHandle& engine, PageLimits limits, bool after_wait) {
  // Only a starting value: both branches below replace it.
  Step<Place> place = std::unexpected(OpError::plain("no_session"));
  if (after_wait) {
    auto looked = co_await ask_engine(engine, [](EngineState& state) { return place_lookup(state); });
    if (!looked) co_return std::unexpected(looked.error());
    // Two results are nested here: the outer one says whether the engine could be asked, the inner
    // one whether there is a place. The inner is checked below together with the other branch's.
    place = std::move(*looked);
  } else {
    place = co_await navigation_wait(engine);
  }
  if (!place) co_return std::unexpected(place.error());
  auto world = co_await page_world(engine, place->session_id, place->frame_id);
  if (!world) co_return std::unexpected(world.error());
  const std::string expression = read_script(limits.elements, limits.text);
  auto script = co_await page_expression(engine, place->session_id, *world, expression, "snapshot");
  if (!script) co_return std::unexpected(script.error());
  if (!script->is_object()) co_return std::unexpected(OpError::with_detail("action_failed", "snapshot"));
  // The lambda owns the script's answer and the tab's number, so finishing does not depend on this
  // function's locals.
  auto finish = [tab = place->tab, script = std::move(*script)](EngineState& state) {
    return finish_reading(state, tab, script);
  };
  auto view = co_await ask_engine(engine, std::move(finish));
  if (!view) co_return std::unexpected(view.error());
  // The inner result is passed on as it is, with any error the finishing step gave.
  co_return std::move(*view);
}

asio::awaitable<Step<CheckedControl>> control_check(const EngineHandle& engine, const Place& place,
                                                    const Json& act_argument) {
  // What the act sets off is its operation's: a navigation of the page refused from now on is
  // what the operation answers, whichever way the page was kept.
  auto acting = co_await ask_engine(engine, [tab = place.tab](EngineState& state) {
    // Marks the count before the script runs; marked afterwards, a navigation refused during the
    // act would already be in it. With 3 refused so far the mark is 3, and a later count of 4
    // means one came since.
    if (TabRecord* record = state.find_tab(tab)) record->acted_at = record->navigations_refused;
  });
  if (!acting) co_return std::unexpected(acting.error());
  auto world = co_await page_world(engine, place.session_id, place.frame_id);
  if (!world) co_return std::unexpected(world.error());
  auto result = co_await page_function(engine, place.session_id, *world, act_script(), act_argument, "act");
  if (!result) co_return std::unexpected(result.error());
  if (!result->is_object()) co_return std::unexpected(OpError::with_detail("action_failed", "act"));
  // A "code" member means the act failed, whatever else the answer holds. Codes other than the
  // three named below become action_failed.
  if (auto code = result->find("code"); code != result->end()) {
    if (*code == "no_control") co_return std::unexpected(OpError::plain("no_control"));
    if (*code == "changed") co_return std::unexpected(OpError::plain("changed"));
    if (*code == "needs_approval") co_return std::unexpected(OpError::plain("needs_approval"));
    // The page's word passes only when it is one the engine answers.
    auto given = result->find("detail");
    bool known = given != result->end() && given->is_string() && known_browser_error("action_failed", given->get<std::string>());
    co_return std::unexpected(OpError::with_detail("action_failed", known ? given->get<std::string>() : "act"));
  }
  std::vector<std::string> links;
  if (auto listed = result->find("links"); listed != result->end() && listed->is_array())
    for (const auto& link : *listed)
      if (link.is_string()) links.push_back(link.get<std::string>());
  // The links are gathered first and added in one step, as the engine's state is reached only
  // through ask_engine here.
  auto add_links = [links = std::move(links)](EngineState& state) {
    for (const auto& link : links) add_known_link(state, link);
  };
  auto added = co_await ask_engine(engine, std::move(add_links));
  if (!added) co_return std::unexpected(added.error());
  auto element = result->find("element");
  // Built before the answer is moved out below, because `element` points into it. Position 0 makes
  // the number 1 when the script gave none.
  Json record = element != result->end() && element->is_object() ? element_record(*element, 0) : Json(nullptr);
  co_return CheckedControl{std::move(record), std::move(*result)};
}

asio::awaitable<Step<Json>> find_element(const EngineHandle& engine, std::uint32_t ref_given, std::uint64_t gen_given) {
  // Copies for the lambdas: g++ 12 mishandles lambdas capturing a coroutine's parameters.
  const std::uint32_t ref = ref_given;
  const std::uint64_t gen = gen_given;
  if (auto checked = co_await session_check(engine); !checked) co_return std::unexpected(checked.error());
  // Takes a copy of the fingerprint before the wait, so readings made meanwhile cannot drop it. In
  // a reading of 12 controls, number 13 gives a null fingerprint, while an unknown generation
  // gives "changed".
  auto fp = co_await ask_engine(engine, [ref, gen](EngineState& state) -> Step<Json> {
    for (const auto& generation : state.generations)
      if (generation.gen == gen)
        return ref <= generation.fingerprints.size() ? Json(generation.fingerprints[ref - 1]) : Json(nullptr);
    return std::unexpected(OpError::plain("changed"));
  });
  if (!fp) co_return std::unexpected(fp.error());
  if (!*fp) co_return std::unexpected(fp->error());
  // The place is taken after the wait, so the control is looked for in the page that stands then,
  // not the one that was read.
  auto place = co_await navigation_wait(engine);
  if (!place) co_return std::unexpected(place.error());
  const Json argument{{"act", "find"}, {"ref", ref}, {"fp", std::move(**fp)}};
  auto checked = co_await control_check(engine, *place, argument);
  if (!checked) co_return std::unexpected(checked.error());
  co_return Json{{"element", std::move(checked->element)}};
}

}  // namespace vorn::engine
