#include "engine/executor.hpp"

#include "engine/approved_sending.hpp"
#include "engine/control_ops.hpp"
#include "engine/engine.hpp"
#include "engine/handing.hpp"
#include "engine/interception.hpp"
#include "engine/op_fields.hpp"
#include "engine/navigation.hpp"
#include "engine/op_steps.hpp"
#include "engine/snapshot.hpp"
#include "engine/tabs.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace vorn::engine {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t answer_bytes_limit = 1'000'000;

asio::awaitable<OpOutcome> replace_private_values(const EngineHandle& engine, const LinkRequest& request) {
  auto values = read_private_values(request);
  if (!values) co_return std::unexpected(values.error());
  auto replace = [values = std::move(*values)](EngineState& state) mutable {
    state.policy.private_values = std::move(values);
  };
  auto replaced = co_await ask_engine(engine, std::move(replace));
  if (!replaced) co_return std::unexpected(replaced.error());
  co_return ok_with_state();
}

LockMode requested_lock_mode(const LinkRequest& request) {
  auto reason = json_field_str(request, "reason");
  if (reason == "typed") return LockMode::typed;
  if (reason == "approved") return LockMode::approved;
  if (reason == "handed_back") return LockMode::handed_back;
  return LockMode::asked;
}

asio::awaitable<OpOutcome> lock_pages(const EngineHandle& engine, const LinkRequest& request) {
  LockMode mode = requested_lock_mode(request);
  if (auto checked = co_await session_check(engine); !checked) co_return std::unexpected(checked.error());
  if (auto locked = co_await lock_and_freeze(engine, mode); !locked) co_return std::unexpected(locked.error());
  co_return ok_with_state();
}

asio::awaitable<OpOutcome> bring_to_front(const EngineHandle& engine) {
  auto handed = co_await ask_engine(engine, [](EngineState& state) { return state.handed; });
  if (!handed) co_return std::unexpected(handed.error());
  if (!*handed) co_return std::unexpected(OpError::plain("not_handed"));
  Instant now = engine.now();
  bool too_soon = engine.shared().with([&](SharedTimes& times) {
    return times.last_front && now - *times.last_front < front_spacing;
  });
  if (too_soon) co_return std::unexpected(OpError::plain("rate_limited"));
  if (!engine.bring_forward()) co_return std::unexpected(OpError::plain("front_failed"));
  engine.shared().with([&](SharedTimes& times) { times.last_front = engine.now(); });
  co_return ok_with_state();
}

asio::awaitable<OpOutcome> open_page(const EngineHandle& engine, const LinkRequest& request) {
  auto limits = read_page_limits(request, 120, 12000);
  if (!limits) co_return std::unexpected(limits.error());
  auto address = read_open_address(request);
  if (!address) co_return std::unexpected(address.error());
  if (auto checked = co_await session_check(engine); !checked) co_return std::unexpected(checked.error());
  auto opened = co_await open_address(engine, *address);
  if (!opened) co_return std::unexpected(opened.error());
  // The open's wait, bounded, was for its document: one that shows is read as it stands.
  auto view = co_await read_page(engine, *limits, opened->shown);
  if (!view) co_return std::unexpected(view.error());
  Json answer{{"ok", true}, {"status", opened->status ? Json(*opened->status) : Json(nullptr)}};
  co_return with_view(std::move(*view), std::move(answer));
}

asio::awaitable<OpOutcome> read_current_page(const EngineHandle& engine, const LinkRequest& request) {
  auto limits = read_page_limits(request, 200, 12000);
  if (!limits) co_return std::unexpected(limits.error());
  if (auto checked = co_await session_check(engine); !checked) co_return std::unexpected(checked.error());
  auto view = co_await read_page(engine, *limits);
  if (!view) co_return std::unexpected(view.error());
  co_return with_view(std::move(*view));
}

asio::awaitable<OpOutcome> describe_element(const EngineHandle& engine, const LinkRequest& request) {
  const Json* ref = json_field(request, "ref");
  const Json* gen = json_field(request, "gen");
  auto ref_number = ref ? json_unsigned(*ref) : std::nullopt;
  auto gen_number = gen ? json_unsigned(*gen) : std::nullopt;
  if (!ref_number || *ref_number < 1 || *ref_number > 400 || !gen_number)
    co_return std::unexpected(OpError::plain("bad_request"));
  auto found = co_await find_element(engine, static_cast<std::uint32_t>(*ref_number), *gen_number);
  if (!found) co_return std::unexpected(found.error());
  OpSuccess success = ok_with_state();
  success.answer["element"] = std::move((*found)["element"]);
  co_return success;
}

asio::awaitable<OpOutcome> back_page(const EngineHandle& engine, const LinkRequest& request) {
  auto limits = read_page_limits(request, 120, 6000);
  if (!limits) co_return std::unexpected(limits.error());
  if (auto checked = co_await session_check(engine); !checked) co_return std::unexpected(checked.error());
  // Kept until the page is read: a locked back is an open.
  auto back = co_await go_back(engine);
  if (!back) co_return std::unexpected(back.error());
  auto view = co_await read_page(engine, *limits);
  if (!view) co_return std::unexpected(view.error());
  co_return with_view(std::move(*view));
}

asio::awaitable<OpOutcome> run_steps(std::optional<std::string>& upload, const EngineHandle& engine,
                                     const LinkRequest& request, int op_index) {
  OpOutcome outcome = std::unexpected(OpError::plain("unsupported"));
  switch (op_index) {
    case 0: outcome = co_await replace_private_values(engine, request); break;
    case 1: outcome = co_await open_page(engine, request); break;
    case 2: outcome = co_await read_current_page(engine, request); break;
    case 3: outcome = co_await describe_element(engine, request); break;
    case 4: outcome = co_await click_control(engine, request); break;
    case 5: outcome = co_await type_into_control(engine, request); break;
    case 6: outcome = co_await select_option(engine, request); break;
    case 7: outcome = co_await back_page(engine, request); break;
    case 8: outcome = co_await take_screenshot(engine, request); break;
    case 9: outcome = co_await describe_submission(engine, request); break;
    case 10: outcome = co_await send_approved(engine, request, upload); break;
    case 11: outcome = co_await lock_pages(engine, request); break;
    case 12: outcome = co_await hand_over_browser(engine); break;
    case 13: outcome = co_await hand_back_browser(engine, request); break;
    case 14: outcome = co_await bring_to_front(engine); break;
    case 15: outcome = co_await find_pictures(engine, request); break;
    case 16: outcome = ok_with_state(); break;  // the link ends the session once this is sent
    default: break;
  }
  co_return outcome;
}

asio::awaitable<Json> error_answer(const EngineHandle& engine, const OpError& failure) {
  OpError error = failure;
  struct Facts {
    Json state;
    std::uint64_t lost = 0;
  };
  auto facts = co_await engine.run([](EngineState& state) { return Facts{state_object(state), state.lost}; });
  if (error.code == "no_page" && !error.extras.contains("lost")) error.extras["lost"] = facts ? facts->lost : 0;
  error.extras["notes"] = collect_notes(engine.notes());
  error.extras["state"] = facts ? std::move(facts->state) : Json(nullptr);
  co_return browser_error_answer(error);
}

// Cuts the view's controls to three quarters at a time until the answer fits.
void bound_answer(Json& answer) {
  while (dump_compact(answer).size() > answer_bytes_limit) {
    auto view = answer.find("view");
    if (view == answer.end() || !view->is_object()) return;
    auto elements = view->find("elements");
    if (elements == view->end() || !elements->is_array() || elements->empty()) return;
    std::size_t keep = elements->size() * 3 / 4;
    elements->erase(elements->begin() + static_cast<std::ptrdiff_t>(keep), elements->end());
    (*view)["clipped"] = true;
  }
}

// The operations that act on or read the current tab's page (open, read, element, click, type,
// select, back, screenshot, submission, pictures), which answer first for the posts it made after
// the last answer, and last for those it made while they ran; an approved send does so itself,
// since it answers for its own form's.
bool acts_on_page(int op_index) { return (op_index >= 1 && op_index <= 9) || op_index == 15; }
// Of those, the ones that change the page (open, click, type, select, back): done once, they are
// not to be asked again.
bool changes_page(int op_index) { return op_index == 1 || (op_index >= 4 && op_index <= 7); }

// The state and notes a successful answer carries, read in one turn.
struct StateAndNotes {
  Json state;
  Json notes;
};
StateAndNotes state_and_notes(EngineState& state) { return {state_object(state), collect_notes(*state.notes)}; }

// The last step of an operation on the page, in one turn of the engine's loop, so that no post can
// come between it and the answer: the posts of the page held and untold by then are this answer's,
// and a success's state and notes are read in the same turn, so its notes never list a post held
// after it was told of none. An answer that a form needs approval lists them; a success becomes
// needs_approval listing them: with detail `posted` when the operation changed nothing (asked
// again, it runs), without it when it did (its press, typing or navigation happened, and the page
// then posted).
asio::awaitable<OpOutcome> tell_held_posts(const EngineHandle& engine, OpOutcome outcome, bool changed_page) {
  if (!outcome && outcome.error().code != "needs_approval") co_return outcome;
  struct PageEnd {
    std::vector<Json> posts;
    std::optional<StateAndNotes> shown;
  };
  const bool with_state = outcome && outcome->with_state;
  auto ended = co_await engine.run([with_state](EngineState& state) {
    PageEnd end{take_untold_posts(state), std::nullopt};
    if (end.posts.empty() && with_state) end.shown = state_and_notes(state);
    return end;
  });
  if (!ended) co_return outcome;
  if (ended->shown) {
    outcome->answer["state"] = std::move(ended->shown->state);
    outcome->answer["notes"] = std::move(ended->shown->notes);
  }
  if (ended->posts.empty()) co_return outcome;
  if (outcome && changed_page) outcome = std::unexpected(OpError::plain("needs_approval"));
  else if (outcome) outcome = std::unexpected(OpError::with_detail("needs_approval", "posted"));
  Json& posted = outcome.error().extras["posted"];
  if (!posted.is_array()) posted = Json::array();
  for (auto& note : ended->posts) posted.push_back(std::move(note));
  co_return outcome;
}

void mark_use(const EngineHandle& engine) {
  Instant now = engine.now();
  engine.shared().with([&](SharedTimes& times) { times.last_use = now; });
}

asio::awaitable<OpResult> answer_op(std::optional<std::string> upload, const EngineHandle& engine,
                                    const LinkRequest& request, int op_index) {
  Step<void> untold;
  if (acts_on_page(op_index)) untold = co_await untold_posts_check(engine);
  OpOutcome outcome;
  if (!untold) outcome = std::unexpected(std::move(untold.error()));
  else outcome = co_await run_steps(upload, engine, request, op_index);
  if (acts_on_page(op_index)) outcome = co_await tell_held_posts(engine, std::move(outcome), changes_page(op_index));
  mark_use(engine);
  if (!outcome) {
    Json failure = co_await error_answer(engine, outcome.error());
    co_return OpResult{std::move(failure), std::nullopt};
  }
  if (outcome->with_state && !outcome->answer.contains("state")) {
    auto shown = co_await engine.run([](EngineState& state) { return state_and_notes(state); });
    outcome->answer["state"] = shown ? std::move(shown->state) : Json(nullptr);
    outcome->answer["notes"] = shown ? std::move(shown->notes) : collect_notes(engine.notes());
  }
  if (outcome->whole_limit && dump_compact(outcome->answer).size() > answer_bytes_limit) {
    Json failure = co_await error_answer(engine, OpError::plain("too_big"));
    co_return OpResult{std::move(failure), std::nullopt};
  }
  bound_answer(outcome->answer);
  co_return OpResult{std::move(outcome->answer), std::move(outcome->payload)};
}

}  // namespace

asio::awaitable<OpResult> run_browser_op(std::optional<std::string> upload, const EngineHandle& engine,
                                         const LinkRequest& request, int op_index) {
  auto turn = co_await engine.operation_lock().async_lock(asio::use_awaitable);
  mark_use(engine);
  OpResult result = co_await answer_op(std::move(upload), engine, request, op_index);
  // Whatever the operation was, its answer is read: no open holds a page any more, and where a
  // page asked to go meanwhile it goes now, before the next operation's turn.
  co_await engine.run_job(follow_kept_navigations);
  co_return result;
}

}  // namespace vorn::engine
