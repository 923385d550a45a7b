#include "engine/control_ops.hpp"

#include "core/encoding.hpp"
#include "core/race.hpp"
#include "core/utf8.hpp"
#include "engine/approval_summary.hpp"
#include "engine/keys.hpp"
#include "engine/navigation.hpp"
#include "engine/op_fields.hpp"
#include "engine/page_scripts.hpp"
#include "engine/script_forms.hpp"
#include "engine/slider_keys.hpp"
#include "engine/screenshots.hpp"
#include "engine/snapshot.hpp"
#include "engine/tabs.hpp"

namespace vorn::engine {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr Duration capture_deadline = 15s;
constexpr Duration click_settle = 10s;
constexpr Duration type_settle = 2s;
constexpr Duration select_settle = 5s;
constexpr Duration new_tab_poll = 20ms;
constexpr Duration option_poll = 50ms;
constexpr std::size_t typed_characters = 10000;
constexpr std::size_t option_characters = 40;
constexpr std::size_t new_tab_address_bytes = 2000;
constexpr std::size_t png_bytes_limit = 8'000'000;
constexpr std::size_t most_titles = 50;
// Real presses tried, each cancelled whole when its start missed the control, before the press is
// left to script.
constexpr int press_attempts = 4;
// How long presses the page never received are made again before the press is left to script.
constexpr Duration press_delivery_limit = 5s;

std::optional<std::string> string_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool is_true(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// What became of a posting form the click pressed, as far as the engine saw: its post held, a
// question of the page answered no, a post of the page's scripts let through or another document
// shown (the page sent the form its own way), or nothing yet.
enum class FormFate { unknown, held, question, sent_by_page };

// Watches the tab until one of those, for at most `limit`.
asio::awaitable<Step<FormFate>> watch_form(const EngineHandle& engine, const Place& place, PageMarks before,
                                           Duration limit) {
  const Instant deadline = engine.now() + limit;
  for (;;) {
    auto now = co_await ask_engine(engine, [tab = place.tab](EngineState& state) { return page_marks(state, tab); });
    if (!now) co_return std::unexpected(now.error());
    if (!*now) co_return FormFate::unknown;
    if ((*now)->held_posts != before.held_posts) co_return FormFate::held;
    if ((*now)->questions_refused != before.questions_refused) co_return FormFate::question;
    if ((*now)->posts_let_through != before.posts_let_through || (*now)->documents_shown != before.documents_shown)
      co_return FormFate::sent_by_page;
    if (engine.now() >= deadline) co_return FormFate::unknown;
    co_await pause_for(new_tab_poll);
  }
}

OpError form_not_sent(FormFate fate) {
  return fate == FormFate::question ? OpError::with_detail("needs_approval", "question") : OpError::plain("needs_approval");
}

// A real press on the control the click act left, made as a person makes it: where the control
// stands and is on top, judged at its start by the page's press judge, which lets the whole press
// through when its start reached the control and cancels it whole, before the page sees any of
// it, when it missed. The page runs on meanwhile, so a press that missed (the page moved something
// under the point) is made again, having reached nothing. So is a press whose start the judge, the
// window's first listener, never saw while its document stayed: the browser took none of it to the
// page (seen on a busy machine right after a load, for up to a second). True once a press reached
// the control, or was made and its judge went with its document (the press took the page away). A
// press that reached the control whose release the page moved the control away from gave it no
// click: that is the press's answer, as a person's press would have ended the same.
asio::awaitable<Step<bool>> trusted_press(const EngineHandle& engine, const Place& place, const std::string& judge) {
  auto world = co_await page_world(engine, place.session_id, place.frame_id);
  if (!world) co_return false;
  const std::string* session = &place.session_id;
  const Instant delivery_deadline = engine.now() + press_delivery_limit;
  bool again = false;
  for (int missed = 0; missed < press_attempts;) {
    const Json arm{{"step", "arm"}, {"judge", judge}, {"retry", again}};
    auto armed = co_await page_function(engine, place.session_id, *world, press_guard_script(), arm, "act");
    const Json point = armed && armed->is_object() ? armed->value("point", Json()) : Json();
    if (!point.is_object() || !point.value("x", Json()).is_number() || !point.value("y", Json()).is_number())
      co_return false;
    const auto mouse = [&](const char* type, const char* button, int buttons, int count) {
      const Json event{{"type", type}, {"x", point["x"]}, {"y", point["y"]}, {"button", button}, {"buttons", buttons},
                       {"clickCount", count}};
      return devtools_call(engine, session, "Input.dispatchMouseEvent", event, call_deadline);
    };
    // A failed event does not stop the next one. Each goes out behind the one before without
    // waiting for its answer, in the order sent: a control a page keeps moving (a live feed's row)
    // is still under the point at its release, as under a person's steady hand, and the move is
    // not held for the page's next frame (the browser lines moves up with its frames while an
    // animation runs; the press that follows delivers it at once).
    (void)co_await vorn::all_of(mouse("mouseMoved", "none", 0, 0), mouse("mousePressed", "left", 1, 1),
                                mouse("mouseReleased", "left", 0, 1));
    const Json disarm{{"step", "disarm"}, {"judge", judge}};
    auto verdict = co_await page_function(engine, place.session_id, *world, press_guard_script(), disarm, "act");
    if (!verdict || is_true(*verdict, "reached")) {
      if (verdict && is_true(*verdict, "slipped")) co_return std::unexpected(OpError::with_detail("action_failed", "slipped"));
      co_return true;
    }
    if (is_true(*verdict, "missed")) ++missed;
    else if (engine.now() >= delivery_deadline) break;
    again = true;
  }
  co_return false;
}

// The control the act left for a real press that could not be made, pressed by script instead.
asio::awaitable<Step<void>> scripted_press(const EngineHandle& engine, const Place& place) {
  auto world = co_await page_world(engine, place.session_id, place.frame_id);
  if (!world) co_return std::unexpected(world.error());
  const Json press{{"act", "press"}};
  auto pressed = co_await page_function(engine, place.session_id, *world, act_script(), press, "act");
  if (!pressed) co_return std::unexpected(pressed.error());
  if (pressed->is_object() && pressed->contains("code")) {
    if ((*pressed)["code"] == "no_control") co_return std::unexpected(OpError::plain("no_control"));
    co_return std::unexpected(OpError::with_detail("action_failed", "threw"));
  }
  co_return Step<void>{};
}

// The control the act left, pressed as a person presses it: a real press (`real`) wherever one
// can be made, else by script. True when the press was real.
asio::awaitable<Step<bool>> press_left_control(const EngineHandle& engine, const Place& place, bool real) {
  if (real) {
    auto judge = co_await ask_engine(engine, [](EngineState& state) { return state.press_judge; });
    if (!judge) co_return std::unexpected(judge.error());
    auto pressed = co_await trusted_press(engine, place, *judge);
    if (!pressed) co_return std::unexpected(pressed.error());
    if (*pressed) co_return true;
  }
  if (auto by_script = co_await scripted_press(engine, place); !by_script) co_return std::unexpected(by_script.error());
  co_return false;
}

// A select a component library draws, left by the select act: opened with a person's press when
// it is closed, then the option named is pressed in the list it shows, once the list shows it.
// Only the page's own scripts draw that list and take the choice, and a locked page's scripts
// are stopped: there the select is refused before anything is pressed, not pressed in vain.
asio::awaitable<Step<void>> choose_drawn_option(const EngineHandle& engine, const Place& place, const Json& combobox,
                                                const std::string& option) {
  auto locked = co_await ask_engine(engine, [](EngineState& state) { return state.locked(); });
  if (!locked) co_return std::unexpected(locked.error());
  if (*locked) co_return std::unexpected(OpError::with_detail("action_failed", "locked"));
  const bool opening = !is_true(combobox, "open");
  if (opening) {
    if (auto opened = co_await press_left_control(engine, place, true); !opened) co_return std::unexpected(opened.error());
  }
  // A list opened for an option it does not show is closed again as a person closes it, so the
  // failure leaves the page as it was.
  const auto unopened = [&](OpError error) -> asio::awaitable<Step<void>> {
    if (opening) (void)co_await press_key(engine, place, escape_key);
    co_return std::unexpected(std::move(error));
  };
  // The option is pressed as a person presses it, once the list shows it where a press lands on
  // it; a list still moving in, or drawn anew under the point, is looked at again, never pressed
  // by script.
  auto judge = co_await ask_engine(engine, [](EngineState& state) { return state.press_judge; });
  if (!judge) co_return std::unexpected(judge.error());
  const Instant deadline = engine.now() + select_settle;
  const Json look{{"act", "option"}, {"option", option}};
  for (;;) {
    auto world = co_await page_world(engine, place.session_id, place.frame_id);
    if (!world) co_return std::unexpected(world.error());
    auto found = co_await page_function(engine, place.session_id, *world, act_script(), look, "act");
    if (!found) co_return std::unexpected(found.error());
    if (found->is_object() && found->contains("code")) co_return std::unexpected(OpError::plain("no_control"));
    if (is_true(*found, "found")) {
      auto pressed = co_await trusted_press(engine, place, *judge);
      if (!pressed) co_return std::unexpected(pressed.error());
      if (*pressed) co_return Step<void>{};
    }
    if (engine.now() >= deadline) co_return co_await unopened(OpError::with_detail("action_failed", "no_option"));
    co_await pause_for(option_poll);
  }
}

// What the tab a click opened shows, as its wait sees it.
enum class NewTabShows { nothing_yet, closed_at_limit, document, refused };
struct NewTabLook {
  NewTabShows shows = NewTabShows::nothing_yet;
  std::optional<Refusal> refusal;
};

NewTabLook look_at_new_tab(EngineState& state, const std::string& target_id, std::uint32_t opener) {
  if (std::ranges::find(state.closed_at_limit, target_id) != state.closed_at_limit.end())
    return {NewTabShows::closed_at_limit, {}};
  auto tab = std::ranges::find(state.tabs, target_id, &TabRecord::target_id);
  if (tab == state.tabs.end()) return {};
  if (tab->navigations_refused != 0 && tab->last_refused_navigation &&
      !act_refusal_is_load_failure(*tab->last_refused_navigation)) {
    // A refused place is not left open in a tab of its own: the page that opened it is current again.
    send_command(state, nullptr, "Target.closeTarget", Json{{"targetId", tab->target_id}});
    if (state.find_tab(opener)) state.current_tab = opener;
    return {NewTabShows::refused, tab->last_refused_navigation};
  }
  // A load failure, the guard's page or a refusal that reads as one, or the site's page once loaded.
  const bool failed = tab->problem.kind != LoadProblem::Kind::none || tab->guard_page || tab->navigations_refused != 0;
  const bool shown = tab->documents_shown != 0 && tab->address != "about:blank" &&
                     navigation_settled(state, tab->id, 0) != TabSettled::busy;
  return {failed || shown ? NewTabShows::document : NewTabShows::nothing_yet, {}};
}

// Waits, within the click's bound, for the first document of the tab the click opened (target
// `target_id`, loading `address`): the site's page, a load failure or a refusal. The tab limit
// closing it, or a refusal, fails the click; so does a document still loading at the bound.
asio::awaitable<Step<void>> new_tab_document(const EngineHandle& engine, const std::string& target_id_given,
                                             std::uint32_t opener_given, const std::string& address_given) {
  const std::string target_id = target_id_given;
  const std::uint32_t opener = opener_given;
  const std::string address = address_given;
  auto mark = [target_id](EngineState& state) {
    auto tab = std::ranges::find(state.tabs, target_id, &TabRecord::target_id);
    if (tab == state.tabs.end()) return false;
    tab->watch = page_differs(*tab) ? 1 : 0;
    // The click made the tab: any refusal of its navigation answers it, also one the guard sent
    // before this claim, which no page of the tab's own could have caused.
    tab->acted_at = 0;
    tab->own_refusals.clear();
    return true;
  };
  auto looking = [target_id, opener](EngineState& state) { return look_at_new_tab(state, target_id, opener); };
  const Instant deadline = engine.now() + click_settle;
  bool attached = false;
  for (;;) {
    if (!attached) {
      auto marked = co_await ask_engine(engine, mark);
      if (!marked) co_return std::unexpected(marked.error());
      attached = *marked;
    }
    auto look = co_await ask_engine(engine, looking);
    if (!look) co_return std::unexpected(look.error());
    if (look->shows == NewTabShows::closed_at_limit) co_return std::unexpected(OpError::with_detail("action_failed", "new_tab"));
    if (look->shows == NewTabShows::refused) co_return std::unexpected(refusal_error(*look->refusal, address));
    if (look->shows == NewTabShows::document) co_return Step<void>{};
    if (engine.now() >= deadline) {
      if (!attached) co_return std::unexpected(OpError::with_detail("action_failed", "new_tab"));
      OpError loading = OpError::with_detail("action_failed", "navigating");
      loading.extras["url"] = first_characters(address, new_tab_address_bytes);
      co_return std::unexpected(std::move(loading));
    }
    co_await pause_for(new_tab_poll);
  }
}

// A click on a submit button of a form that would post, left unpressed by the act. The page's own
// scripts may send it (a shop's "Add to cart" posting by fetch): it is pressed then, and what they
// send is judged as any request of theirs is. A form the browser itself would post leaves only as
// an approved send: what the press made of it is told after it.
asio::awaitable<Step<CheckedControl>> press_form_sent_by_script(const EngineHandle& engine, const Place& place,
                                                                Json act, const Json& element) {
  auto ref = element.is_object() ? json_unsigned(element.value("ref", Json())) : std::nullopt;
  if (!ref) co_return failed(OpError::plain("needs_approval"));
  auto owned = co_await form_sent_by_script(engine, place, *ref);
  if (!owned || !*owned) co_return failed(OpError::plain("needs_approval"));
  // The number the act found the control under, which its reading gave it.
  act["ref"] = *ref;
  act["sent_by_script"] = true;
  auto pressed = co_await control_check(engine, place, act);
  if (pressed && is_true(pressed->result, "posts")) co_return failed(OpError::plain("needs_approval"));
  co_return pressed;
}

}  // namespace

asio::awaitable<OpOutcome> click_control(const EngineHandle& engine, const LinkRequest& request) {
  auto limits = read_page_limits(request, 120, 6000);
  if (!limits) co_return failed(limits.error());
  auto rate = co_await ask_engine(engine, [](EngineState& state) { return rate_refused(state); });
  if (!rate) co_return failed(rate.error());
  if (*rate) co_return failed(OpError::plain("rate_limited"));
  auto place = co_await navigation_wait(engine);
  if (!place) co_return failed(place.error());
  auto control = read_control_ref(request);
  if (!control) co_return failed(control.error());
  auto choice = read_flag(request, "choice");
  if (!choice) co_return failed(choice.error());
  if (auto checked = co_await session_check(engine); !checked) co_return failed(checked.error());
  auto locked = co_await ask_engine(engine, [](EngineState& state) { return state.locked(); });
  if (!locked) co_return failed(locked.error());

  auto before = co_await ask_engine(engine, [tab = place->tab](EngineState& state) { return page_marks(state, tab); });
  if (!before) co_return failed(before.error());

  const Json act{{"act", "click"}, {"ref", control->ref}, {"fp", control->fp}, {"choice", *choice}, {"locked", *locked},
                 {"press", !*locked}};
  auto checked = co_await control_check(engine, *place, act);
  if (!checked) co_return failed(checked.error());
  if (is_true(checked->result, "posts")) checked = co_await press_form_sent_by_script(engine, *place, act, checked->element);
  if (!checked) co_return failed(checked.error());
  const Json& result = checked->result;
  std::string how = "click";
  // The page let the browser send a posting form: its post is on its way to being held. (A page
  // that took the sending over may post the form itself at any later moment, after work of any
  // kind, which only the interception sees: held then, it is answered by this click when it came
  // before the click settled, and by the next operation on the page otherwise.)
  const bool took_post = is_true(result, "page_took_post");
  if (is_true(result, "browser_posts") && *before) {
    auto fate = co_await watch_form(engine, *place, **before, click_settle);
    if (!fate) co_return failed(fate.error());
    if (*fate == FormFate::held || *fate == FormFate::question) co_return failed(form_not_sent(*fate));
  }

  if (auto link = string_member(result, "link")) {
    // A locked page follows only links it was shown, within its own site.
    std::string page_origin = web_origin(string_member(result, "url").value_or(""));
    auto known = co_await ask_engine(engine, [&link](EngineState& state) { return state.known_links.contains(*link); });
    if (!known) co_return failed(known.error());
    if (!*known || page_origin.empty() || web_origin(*link) != page_origin) co_return failed(OpError::plain("locked_link"));
    auto opened = co_await open_address(engine, *link);
    if (!opened) co_return failed(opened.error());
    auto view = co_await read_page(engine, *limits);
    if (!view) co_return failed(view.error());
    co_return with_view(std::move(*view), Json{{"ok", true}, {"how", how}});
  }

  if (auto address = string_member(result, "new_tab"); address && address->size() <= new_tab_address_bytes) {
    const Json target{{"url", *address}};
    CallResult made = co_await devtools_call(engine, nullptr, "Target.createTarget", target, call_deadline);
    auto target_id = made ? string_member(*made, "targetId") : std::nullopt;
    if (!target_id) co_return failed(OpError::with_detail("action_failed", "new_tab"));
    if (auto shown = co_await new_tab_document(engine, *target_id, place->tab, *address); !shown)
      co_return failed(shown.error());
    how = "new_tab";
  } else if (const Json* point = result.contains("press") ? &result["press"] : nullptr) {
    auto pressed = co_await press_left_control(engine, *place, point->is_object());
    if (!pressed) co_return failed(pressed.error());
    if (*pressed) how = "trusted";
  }

  // A new tab's wait was for its first document.
  if (how != "new_tab")
    if (auto settled = co_await settle_wait(engine, place->tab, click_settle); !settled) co_return failed(settled.error());
  // A script of the page that posted its form later (after a request of its own, say) was held too.
  auto after = co_await ask_engine(engine, [tab = place->tab](EngineState& state) { return page_marks(state, tab); });
  if (!after) co_return failed(after.error());
  const bool question = *before && *after && (*after)->questions_refused != (*before)->questions_refused;
  if (*before && *after && (*after)->held_posts != (*before)->held_posts)
    co_return failed(form_not_sent(question ? FormFate::question : FormFate::held));
  // A page that kept the submit to ask a question first, answered no, would have sent the form.
  if (took_post && (!*before || question)) co_return failed(form_not_sent(question ? FormFate::question : FormFate::held));
  // The page kept the submit and has sent nothing yet: what it sends later is told when it comes,
  // and an approved send of its form first gives it the time to.
  if (took_post && *after && (*after)->posts_let_through == (*before)->posts_let_through &&
      (*after)->documents_shown == (*before)->documents_shown) {
    auto keep = [tab = place->tab, marks = **before](EngineState& state) {
      if (TabRecord* record = state.find_tab(tab))
        record->kept_submit = KeptSubmit{marks.reactions, marks.held_posts, marks.posts_let_through,
                                         marks.documents_shown, state.now()};
    };
    if (auto kept = co_await ask_engine(engine, std::move(keep)); !kept) co_return failed(kept.error());
  }
  auto view = co_await read_page(engine, *limits);
  if (!view) co_return failed(view.error());
  Json answer{{"ok", true}, {"how", how}};
  // The page asked something the engine answered no: what it would have done then is undone.
  if (question) answer["question"] = "refused";
  co_return with_view(std::move(*view), std::move(answer));
}

asio::awaitable<OpOutcome> type_into_control(const EngineHandle& engine, const LinkRequest& request) {
  auto elements = read_element_limit(request, 120);
  if (!elements) co_return failed(elements.error());
  auto control = read_control_ref(request);
  if (!control) co_return failed(control.error());
  auto text = read_bounded_text(request, "text", typed_characters);
  if (!text) co_return failed(text.error());
  if (auto checked = co_await session_check(engine); !checked) co_return failed(checked.error());
  if (auto place = co_await navigation_wait(engine); !place) co_return failed(place.error());
  // Typed values may be the person's: the page is stopped before they reach it.
  auto pending = co_await ask_engine(engine, [](EngineState& state) { state.lock_pending = true; });
  if (!pending) co_return failed(pending.error());
  if (auto locked = co_await lock_and_freeze(engine, LockMode::typed); !locked) co_return failed(locked.error());
  auto place = co_await navigation_wait(engine);
  if (!place) co_return failed(place.error());
  auto settled = co_await ask_engine(engine, [](EngineState& state) { return lock_settled(state); });
  if (!settled) co_return failed(settled.error());
  if (*settled != LockSettled::frozen) co_return failed(OpError::with_detail("action_failed", "lock"));
  const Json act{{"act", "type"}, {"ref", control->ref}, {"fp", control->fp}, {"text", *text}};
  if (auto checked = co_await control_check(engine, *place, act); !checked) co_return failed(checked.error());
  if (auto quiet = co_await settle_wait(engine, place->tab, type_settle); !quiet) co_return failed(quiet.error());
  auto view = co_await read_page(engine, PageLimits{*elements, 6000});
  if (!view) co_return failed(view.error());
  co_return with_view(std::move(*view));
}

asio::awaitable<OpOutcome> select_option(const EngineHandle& engine, const LinkRequest& request) {
  auto limits = read_page_limits(request, 120, 6000);
  if (!limits) co_return failed(limits.error());
  auto control = read_control_ref(request);
  if (!control) co_return failed(control.error());
  auto option = read_bounded_text(request, "option", option_characters);
  if (!option) co_return failed(option.error());
  // `remove` takes one choice away from a multiple select.
  auto remove = read_flag(request, "remove");
  if (!remove) co_return failed(remove.error());
  if (auto checked = co_await session_check(engine); !checked) co_return failed(checked.error());
  auto place = co_await navigation_wait(engine);
  if (!place) co_return failed(place.error());
  Json act{{"act", "select"}, {"ref", control->ref}, {"fp", control->fp}, {"option", *option}};
  if (*remove) act["remove"] = true;
  auto checked = co_await control_check(engine, *place, act);
  if (!checked) co_return failed(checked.error());
  Json answer{{"ok", true}};
  // A slider: its option is the value wanted, and the answer says the value it reached.
  if (const Json* slider = checked->result.contains("slider") ? &checked->result["slider"] : nullptr) {
    auto reached = co_await set_slider(engine, *place, *slider);
    if (!reached) co_return failed(reached.error());
    answer["value"] = *reached;
  } else if (const Json* combobox = checked->result.contains("combobox") ? &checked->result["combobox"] : nullptr) {
    if (auto chosen = co_await choose_drawn_option(engine, *place, *combobox, *option); !chosen)
      co_return failed(chosen.error());
  }
  if (auto quiet = co_await settle_wait(engine, place->tab, select_settle); !quiet) co_return failed(quiet.error());
  auto view = co_await read_page(engine, *limits);
  if (!view) co_return failed(view.error());
  co_return with_view(std::move(*view), std::move(answer));
}

asio::awaitable<OpOutcome> describe_submission(const EngineHandle& engine, const LinkRequest& request) {
  auto control = read_control_ref(request);
  if (!control) co_return failed(control.error());
  if (auto checked = co_await session_check(engine); !checked) co_return failed(checked.error());
  auto place = co_await navigation_wait(engine);
  if (!place) co_return failed(place.error());
  const Json act{{"act", "submission"}, {"ref", control->ref}, {"fp", control->fp}};
  auto checked = co_await control_check(engine, *place, act);
  if (!checked) co_return failed(checked.error());
  // Whether the page's own scripts send the form is judged at its approved send, as they run.
  Json record = checked->result.value("submission", Json());
  auto summarise = [tab = place->tab, record = std::move(record)](EngineState& state) mutable {
    if (const TabRecord* shown = state.find_tab(tab)) show_dropped_button(record, shown->buttons_dropped);
    approval_summary(record, tab_differs(state, tab));
    return record;
  };
  auto summary = co_await ask_engine(engine, std::move(summarise));
  if (!summary) co_return failed(summary.error());
  OpSuccess success = ok_with_state();
  success.answer["submission"] = std::move(*summary);
  success.whole_limit = true;
  co_return success;
}

asio::awaitable<OpOutcome> take_screenshot(const EngineHandle& engine, const LinkRequest& request) {
  auto full_page_flag = read_flag(request, "full_page");
  if (!full_page_flag) co_return failed(full_page_flag.error());
  const bool full_page = *full_page_flag;
  std::optional<ControlRef> highlight;
  if (json_group_present(request, "highlight")) {
    auto control = read_control_ref(request, "highlight.ref", "highlight.fp");
    if (!control) co_return failed(control.error());
    highlight = std::move(*control);
  }
  if (auto checked = co_await session_check(engine); !checked) co_return failed(checked.error());
  auto place = co_await navigation_wait(engine);
  if (!place) co_return failed(place.error());

  if (highlight) {
    const Json outline{{"act", "outline"}, {"on", true}, {"ref", highlight->ref}, {"fp", highlight->fp}};
    if (auto checked = co_await control_check(engine, *place, outline); !checked) co_return failed(checked.error());
  }
  Step<std::string> png = std::unexpected(OpError::with_detail("action_failed", "capture"));
  std::optional<PageClip> clip;
  bool measured = true;
  if (full_page) {
    const Json none = Json::object();
    CallResult metrics = co_await devtools_call(engine, &place->session_id, "Page.getLayoutMetrics", none, call_deadline);
    if (metrics) clip = full_page_clip(*metrics);
    else png = std::unexpected(OpError::with_detail("action_failed", "metrics")), measured = false;
  }
  if (measured) {
    const Json params = screenshot_params(clip);
    CallResult capture =
        co_await devtools_call(engine, &place->session_id, "Page.captureScreenshot", params, capture_deadline);
    if (!capture && (capture.error() == "timeout" || capture.error() == "navigating"))
      png = std::unexpected(OpError::with_detail("action_failed", capture.error()));
    else if (auto bytes = capture ? png_from_capture(*capture) : std::nullopt)
      png = std::move(*bytes);
  }
  if (highlight) {
    // The page gets its own outline back whatever became of the picture.
    const Json restore{{"act", "outline"}, {"on", false}, {"ref", highlight->ref}, {"fp", highlight->fp}};
    auto world = co_await page_world(engine, place->session_id, place->frame_id);
    if (world) {
      auto restored = co_await page_function(engine, place->session_id, *world, act_script(), restore, "act");
      (void)restored;
    }
  }
  if (!png) co_return failed(png.error());
  if (png->size() > png_bytes_limit) co_return failed(OpError::plain("too_big"));
  OpSuccess success = ok_with_state();
  success.answer["bytes"] = png->size();
  success.answer["sha256"] = sha256_hex(*png);
  success.answer["mime"] = "image/png";
  success.payload = std::move(*png);
  co_return success;
}

asio::awaitable<OpOutcome> find_pictures(const EngineHandle& engine, const LinkRequest& request) {
  const Json* titles = json_field(request, "titles");
  if (!titles || !titles->is_array() || titles->size() > most_titles) co_return failed(OpError::plain("bad_request"));
  for (const auto& title : *titles)
    if (!title.is_string() || utf8_char_count(title.get_ref<const std::string&>()) > title_characters)
      co_return failed(OpError::plain("bad_request"));
  if (auto checked = co_await session_check(engine); !checked) co_return failed(checked.error());
  auto place = co_await navigation_wait(engine);
  if (!place) co_return failed(place.error());
  auto world = co_await page_world(engine, place->session_id, place->frame_id);
  if (!world) co_return failed(world.error());
  const std::string script = "(titles) => (" + std::string(pictures_script()) + ")(titles)";
  const Json titles_given = *titles;
  auto result = co_await page_function(engine, place->session_id, *world, script, titles_given, "act");
  if (!result) co_return failed(result.error());
  Json pictures = pictures_answer(*result, titles->size());
  OpSuccess success = ok_with_state();
  success.answer["all"] = std::move(pictures["all"]);
  success.answer["found"] = std::move(pictures["found"]);
  co_return success;
}

}  // namespace vorn::engine
