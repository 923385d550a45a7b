#include "engine/approved_sending.hpp"

#include "engine/approval_match.hpp"
#include "engine/approval_summary.hpp"
#include "engine/approved_send.hpp"
#include "engine/approved_send_loop.hpp"
#include "engine/interception.hpp"
#include "engine/page_scripts.hpp"
#include "engine/script_forms.hpp"
#include "engine/snapshot.hpp"
#include "engine/tabs.hpp"
#include "engine/uploads.hpp"

namespace vorn::engine {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr Duration poll_interval = 20ms;
constexpr Duration unmatched_limit = 5s;
constexpr Duration answer_limit = 30s;
constexpr Duration after_send_settle = 5s;
// How long a page that kept a click's submit may stay quiet (no request, dialog or download of its
// own) before its post is no longer waited for: beyond the timers and checks pages put before it.
constexpr Duration page_quiet = 4s;
constexpr Duration kept_submit_limit = 10s;

std::string before_fragment(std::string_view address) { return std::string(address.substr(0, address.find('#'))); }

// Removes the written upload whatever way the operation ends.
struct UploadCleanup {
  std::optional<std::filesystem::path> file;
  ~UploadCleanup() {
    if (file) remove_upload(*file);
  }
};

// Gives the upload to the form's file input; its failure, if any.
asio::awaitable<std::optional<OpError>> attach_upload(const EngineHandle& engine, const Place& place,
                                                      std::uint64_t ref, const SendApprovedRequest& send,
                                                      UploadCleanup& cleanup) {
  const auto& folder = engine.params().cache_folder;
  if (!folder) co_return OpError::with_detail("not_sent", "no_folder");
  auto written = write_upload_file(*folder, send.upload->name, send.upload->bytes);
  if (!written) co_return OpError::with_detail("not_sent", "file");
  cleanup.file = *written;
  auto world = co_await page_world(engine, place.session_id, place.frame_id);
  if (!world) co_return OpError::with_detail("not_sent", "no_field");
  const Json lookup{{"functionDeclaration", file_input_lookup_script()},
                    {"executionContextId", *world},
                    {"arguments", Json::array({Json{{"value", Json{{"ref", ref}, {"field", send.upload->field}}}}})},
                    {"returnByValue", false}};
  CallResult input = co_await tab_devtools_call(engine, place.tab, "Runtime.callFunctionOn", lookup, call_deadline);
  const Json* object_id = nullptr;
  if (input && input->contains("result") && (*input)["result"].is_object() && (*input)["result"].contains("objectId"))
    object_id = &(*input)["result"]["objectId"];
  if (!object_id || !object_id->is_string()) co_return OpError::with_detail("not_sent", "no_field");
  const Json files{{"files", Json::array({written->string()})}, {"objectId", *object_id}};
  CallResult set = co_await tab_devtools_call(engine, place.tab, "DOM.setFileInputFiles", files, call_deadline);
  if (!set) co_return OpError::with_detail("not_sent", "file");
  co_return std::nullopt;
}

// Submits the form in the page as `kind` does, with the approved control as its submitter; its
// failure, if any ("enter" when a real Enter would not send what was approved).
asio::awaitable<std::optional<OpError>> submit_form(const EngineHandle& engine, const Place& place, std::uint64_t ref,
                                                    const std::string& kind) {
  auto world = co_await page_world(engine, place.session_id, place.frame_id);
  if (!world) co_return OpError::with_detail("not_sent", "submit");
  const Json act{{"act", "submit"}, {"ref", ref}, {"kind", kind}};
  auto answer = co_await page_function(engine, place.session_id, *world, act_script(), act, "submit");
  if (!answer) {
    OpError error = OpError::plain("not_sent");
    error.extras = answer.error().extras;
    co_return error;
  }
  if (answer->is_object() && answer->contains("code")) {
    const Json& detail = (*answer)["detail"];
    co_return OpError::with_detail("not_sent", detail == "no_form" || detail == "enter" ? detail.get<std::string>() : "submit");
  }
  co_return std::nullopt;
}

// A real Enter in the approved control that would send nothing, or send more than its record
// lists; an upload whose form the browser's check stops even with the file in place: told from
// the live page before the approval is spent. Anything else is for the checks made under the lock
// to find.
asio::awaitable<std::optional<OpError>> refused_live(const EngineHandle& engine, const SendApprovedRequest& send) {
  auto place = co_await navigation_wait(engine);
  if (!place) co_return std::nullopt;
  Json approve{{"act", "approve"}, {"fp", send.fingerprint}, {"kind", send.kind}};
  if (send.upload) approve["field"] = send.upload->field;
  auto checked = co_await control_check(engine, *place, approve);
  if (!checked) co_return std::nullopt;
  const Json candidates = checked->result.value("candidates", Json::array());
  auto chosen = choose_approved_control(candidates, send.submission);
  if (!chosen) co_return std::nullopt;
  for (const auto& candidate : candidates) {
    if (!candidate.is_object() || json_unsigned(candidate.value("ref", Json())) != *chosen) continue;
    if (candidate.value("enter", Json(true)) == Json(false)) co_return OpError::with_detail("not_sent", "enter");
    if (candidate.value("valid", Json(true)) == Json(false)) co_return OpError::with_detail("not_sent", "invalid");
  }
  co_return std::nullopt;
}

// A post whose body the request check cannot read against the record: plain text.
bool posts_plain_text(const Json& submission) {
  auto method = submission.find("method");
  auto enctype = submission.find("enctype");
  return method != submission.end() && *method != "get" && enctype != submission.end() && *enctype == "text/plain";
}

// Polls until the armed submission is answered or given up on.
asio::awaitable<Step<void>> wait_for_send(const EngineHandle& engine) {
  Instant started = engine.now();
  for (;;) {
    auto poll = co_await ask_engine(engine, [](EngineState& state) { return poll_approved(state); });
    if (!poll) co_return failed(poll.error());
    if (poll->stage == SendPoll::Stage::none || poll->finished) co_return Step<void>{};
    Duration waited = engine.now() - started;
    bool matched = poll->stage == SendPoll::Stage::matched;
    if (waited >= answer_limit || (!matched && waited >= unmatched_limit)) co_return Step<void>{};
    co_await pause_for(poll_interval);
  }
}

// A click's submit the page kept, with no post of it yet: the page may post it a moment later
// (after a timer, a check, a worker), which it could not once the send stops its scripts. That
// post is waited for here, the page still running, so that the send knows whether the browser
// posts the form: held then, it leaves the form to the browser, and the page's check is not
// stopped half-way.
asio::awaitable<Step<void>> wait_for_kept_submit(const EngineHandle& engine) {
  struct Look {
    bool waiting = false;
    std::uint64_t reactions = 0;  // the page's, now
    KeptSubmit kept;
  };
  auto looking = [](EngineState& state) {
    TabRecord* tab = state.current();
    if (!tab || !tab->kept_submit) return Look{};
    const KeptSubmit kept = *tab->kept_submit;
    const bool came = tab->held_posts != kept.held_posts || tab->posts_let_through != kept.posts_let_through ||
                      tab->documents_shown != kept.documents_shown;
    if (came || state.now() - kept.at >= kept_submit_limit) {
      tab->kept_submit.reset();
      return Look{};
    }
    return Look{true, tab->reactions, kept};
  };
  std::optional<std::uint64_t> reactions;
  Instant last_reaction{};
  for (;;) {
    auto look = co_await ask_engine(engine, looking);
    if (!look) co_return std::unexpected(look.error());
    if (!look->waiting) co_return Step<void>{};
    // Quiet counts from the click, and starts over at each request, dialog or download since.
    if (!reactions) reactions = look->kept.reactions, last_reaction = look->kept.at;
    if (look->reactions != *reactions) reactions = look->reactions, last_reaction = engine.now();
    if (engine.now() - last_reaction >= page_quiet) {
      auto given_up = co_await ask_engine(engine, [](EngineState& state) {
        if (TabRecord* tab = state.current()) tab->kept_submit.reset();
      });
      if (!given_up) co_return std::unexpected(given_up.error());
      co_return Step<void>{};
    }
    co_await pause_for(poll_interval);
  }
}

}  // namespace

asio::awaitable<OpOutcome> send_approved(const EngineHandle& engine, const LinkRequest& request,
                                         std::optional<std::string>& upload_bytes) {
  auto read = read_send_approved(request, std::exchange(upload_bytes, std::nullopt));
  if (!read) co_return failed(read.error());
  const SendApprovedRequest& send = *read;
  // A filled secret field is recorded as "(hidden)" while the form sends the real value: such a
  // record can never match its request, so it is refused before the approval is spent.
  if (auto secret = send.submission.find("secret_filled"); secret != send.submission.end() && *secret == true)
    co_return failed(OpError::with_detail("submission", "secret_filled"));
  // What the browser would send cannot be told from the record: refused before the approval is spent.
  if (record_says(send.submission, "custom")) co_return failed(OpError::with_detail("not_sent", "custom"));
  if (posts_plain_text(send.submission)) co_return failed(OpError::with_detail("not_sent", "encoding"));
  // The browser's own check would stop the form in the page: refused before the approval is spent.
  // An upload's record was taken with its file input still empty: the live page is asked instead.
  const bool invalid = record_says(send.submission, "invalid");
  if (invalid && send.kind != "upload") co_return failed(OpError::with_detail("not_sent", "invalid"));
  if (auto checked = co_await session_check(engine); !checked) co_return failed(checked.error());
  if (auto told = co_await untold_posts_check(engine, request_address(send.expected.action)); !told)
    co_return failed(told.error());
  auto differs = co_await ask_engine(engine, [](EngineState& state) { return current_tab_differs(state); });
  if (!differs) co_return failed(differs.error());
  if (*differs) co_return failed(OpError::plain("for_the_person"));
  if (send.kind == "enter" || invalid)
    if (auto refused = co_await refused_live(engine, send)) co_return failed(std::move(*refused));
  if (auto waited = co_await wait_for_kept_submit(engine); !waited) co_return failed(waited.error());
  auto fresh = co_await ask_engine(engine, [&send](EngineState& state) { return mark_approval_used(state, send.approval_id); });
  if (!fresh) co_return failed(fresh.error());
  if (!*fresh) co_return failed(OpError::plain("used"));
  if (auto place = co_await navigation_wait(engine); !place) co_return failed(place.error());
  auto locked_before = co_await ask_engine(engine, [](EngineState& state) { return state.locked(); });
  if (!locked_before) co_return failed(locked_before.error());
  if (auto locked = co_await lock_and_freeze(engine, LockMode::approved); !locked)
    co_return failed(OpError::with_detail("check_failed", "lock"));
  auto place = co_await navigation_wait(engine);
  if (!place) co_return failed(place.error());
  auto tab_differs_now = co_await ask_engine(engine, [tab = place->tab](EngineState& state) { return tab_differs(state, tab); });
  if (!tab_differs_now) co_return failed(tab_differs_now.error());
  if (*tab_differs_now) co_return failed(OpError::plain("for_the_person"));

  const Json approve{{"act", "approve"}, {"fp", send.fingerprint}};
  auto checked = co_await control_check(engine, *place, approve);
  if (!checked) {
    OpError error = checked.error();
    if (error.code == "action_failed") error.code = "check_failed";
    co_return failed(std::move(error));
  }
  const Json& found = checked->result;
  std::string page_url = found.contains("url") && found["url"].is_string() ? found["url"].get<std::string>() : "";
  if (before_fragment(page_url) != before_fragment(send.url)) co_return failed(OpError::plain("moved"));
  // The records are told as the person was shown them: without a button entry the page leaves out.
  auto shown = [candidates = found.value("candidates", Json::array()), tab = place->tab](EngineState& state) mutable {
    if (const TabRecord* record = state.find_tab(tab); record && candidates.is_array())
      for (auto& candidate : candidates)
        if (candidate.is_object() && candidate.contains("submission"))
          show_dropped_button(candidate["submission"], record->buttons_dropped);
    return candidates;
  };
  auto candidates = co_await ask_engine(engine, std::move(shown));
  if (!candidates) co_return failed(candidates.error());
  auto chosen = choose_approved_control(*candidates, send.submission);
  if (!chosen) co_return failed(OpError::plain(chosen.error()));
  std::uint64_t ref = *chosen;
  // A form the page's own scripts take part in sending is sent with them running, under the send's
  // watch: what the browser then posts leaves when it is the approved request, and nothing else
  // does, as the page stays locked. A page seen to let the browser post it already (a click's post
  // was held) leaves it to the browser, and may refuse to send it twice.
  auto owned = co_await form_sent_by_script(engine, *place, ref);
  if (!owned) co_return failed(owned.error());
  auto posted_here = [tab = place->tab, action = request_address(send.expected.action)](EngineState& state) {
    const TabRecord* record = state.find_tab(tab);
    return record && std::ranges::find(record->posted_by_browser, action) != record->posted_by_browser.end();
  };
  auto posted = co_await ask_engine(engine, std::move(posted_here));
  if (!posted) co_return failed(posted.error());
  // A page seen to leave the button's entry out does so through its scripts: they send it again.
  const bool watched = *owned && (!*posted || record_says(send.submission, "button_dropped"));

  UploadCleanup cleanup;  // uploads never pile up in the cache folder
  if (send.upload) {
    auto problem = co_await attach_upload(engine, *place, ref, send, cleanup);
    if (problem) co_return failed(std::move(*problem));
  }
  std::optional<std::string> digest = send.upload ? std::optional(send.upload->sha256) : std::nullopt;
  ApprovedSend armed = arm_approved_send(send.approval_id, send.expected, place->tab, digest);
  if (watched) armed.scripts_running = place->session_id;
  armed.submission.without_button = send.expected_without_button;
  auto arm = [armed = std::move(armed)](EngineState& state) mutable { arm_approved(state, std::move(armed)); };
  if (auto armed = co_await ask_engine(engine, std::move(arm)); !armed) co_return failed(armed.error());

  std::optional<OpError> not_sent = co_await submit_form(engine, *place, ref, send.kind);
  Step<void> waited;
  if (!not_sent) waited = co_await wait_for_send(engine);
  auto taken = co_await engine.run([](EngineState& state) { return take_approved(state); });
  std::optional<ApprovedSend> outcome = taken ? std::move(*taken) : std::nullopt;
  if (outcome && outcome->gone_out && outcome->submission.request_key) {
    auto quiet = co_await settle_wait(engine, place->tab, after_send_settle);
    (void)quiet;
  }
  std::optional<std::string> key = outcome ? outcome->submission.request_key : std::nullopt;
  // The send answers for its form, and so for the page's posts of it held meanwhile.
  auto finish = [tab = place->tab, key, action = request_address(send.expected.action)](EngineState& state) {
    watch_finished(state, tab, key, false);
    told_posts(state, tab, action);
  };
  co_await engine.run(std::move(finish));
  if (not_sent) co_return failed(std::move(*not_sent));
  if (!waited) co_return failed(waited.error());
  // The page's scripts sent nothing, or not what was approved: nothing left, and the approval
  // stays for a send that can go. Nothing left, so nothing calls for the lock this send set: a
  // page that was not locked before is left as it was. A page that left out only the button's own
  // entry, as it would after a person's click, gets a next record that says so, for the person to
  // approve what the page sends.
  const bool dropped = outcome && outcome->button_dropped && !outcome->submission.request_key;
  if ((watched || dropped) && outcome && !outcome->submission.request_key && !outcome->outcome_detail) {
    auto keep = [id = send.approval_id, unlock = !*locked_before, tab = place->tab, dropped,
                 key = button_entry_key(send.submission)](EngineState& state) {
      keep_approval(state, id);
      if (unlock) unlock_engine(state);
      if (TabRecord* record = state.find_tab(tab); record && dropped && key && record->buttons_dropped.size() < 20)
        record->buttons_dropped.insert(*key);
    };
    co_await engine.run(std::move(keep));
    co_return failed(OpError::with_detail("not_sent", dropped ? "button" : "script"));
  }
  auto sent = send_outcome(outcome);
  if (!sent) co_return failed(sent.error());

  auto view = co_await read_page(engine, PageLimits{send.elements, send.text});
  OpSuccess success = ok_with_state();
  success.answer["sent"] = std::move(*sent);
  success.answer["view"] = view ? std::move(*view) : Json(nullptr);
  co_return success;
}

}  // namespace vorn::engine
