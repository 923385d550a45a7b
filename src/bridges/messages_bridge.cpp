/*
 * Keeps the Mac's Messages database and the chosen assistant in step, pass by pass. A pass takes a
 * settings snapshot, reads the messages past the saved cursor and posts them with the results of
 * earlier sends. The cursor moves and the results are dropped after the service has accepted that
 * post, so what a failed one carried goes out again later. The reply may switch the bridge off or
 * carry an outbox, whose outcomes wait in memory for the next sync.
 */
#include "bridges/messages_bridge.hpp"

#include "account/portal.hpp"
#include "bridges/messages_state.hpp"
#include "core/ids.hpp"
#include "core/replace_file.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/blocking_job.hpp"
#include "ground/events.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vorn {
namespace {

// Oldest ids fall out past this count: adding the 501st drops the first.
constexpr std::size_t remembered_sends = 500;
constexpr std::int64_t contacts_life = 600;
// With a quiet pass every 4 seconds, one 4 seconds after the last attempt sends nothing and one at
// 8 does, since 8 > 7.
constexpr std::int64_t heartbeat_after = 7;
constexpr std::int64_t blocked_notice_every = 30;

Json sent_json(const std::string& id, const std::optional<std::string>& error) {
  Json out = Json::object();
  out["id"] = id;
  out["ok"] = !error.has_value();
  out["error"] = error ? Json(*error) : Json(nullptr);
  return out;
}

// Stores the cursor or clears the bridge only while the bridge still serves the assistant the
// pass started with: a `messages_set` in between wins. True when the change was made.
bool save_for_assistant(AppState& st, const std::string& assistant, const std::function<void(Settings&)>& change) {
  bool same = false;
  (void)save_settings(st, [&](Settings& s) {
    // Compared inside the save's callback, on the settings about to be changed, because the
    // caller's snapshot may be from before a network wait.
    same = s.messages_assistant == assistant;
    if (same) change(s);
  });
  return same;
}

}  // namespace

boost::asio::awaitable<std::expected<Json, ApiError>> messages_bridge_request(const AppState& st,
                                                                              const std::string& assistant,
                                                                              std::string method, Json body, bool sync) {
  if (!is_safe_id(assistant)) co_return std::unexpected(make_api_error(400, "not an assistant"));
  std::string path = "/agents/" + assistant + "/proxy/messages/bridge";
  if (sync) path += "/sync";
  auto answer = co_await portal_send(portal_request(st, std::move(method), std::move(path),
                                                    std::optional<Json>(std::move(body)), std::chrono::seconds(30)));
  if (!answer) co_return std::unexpected(answer.error());
  co_return answer_json(answer->content_type, answer->body);
}

void reset_messages_state(MessagesShared& shared) {
  shared.state.with([](MessagesState& state) { state = MessagesState{}; });
}

SentOutbox::SentOutbox(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_);
  std::stringstream text;
  text << in.rdbuf();
  auto stored = parse_json_strict(text.str());
  // No file, or one that is not a JSON array, starts an empty list; in an array, entries that are
  // not text are skipped.
  if (!stored || !stored->is_array()) return;
  for (const auto& id : *stored) {
    if (id.is_string()) ids_.push_back(id.get<std::string>());
  }
}

bool SentOutbox::contains(const std::string& id) const { return std::ranges::find(ids_, id) != ids_.end(); }

void SentOutbox::add(const std::string& id) {
  ids_.push_back(id);
  while (ids_.size() > remembered_sends) ids_.pop_front();
  (void)write_file_atomically(file_, dump_compact(Json(ids_)), 0600);
}

MessagesBridge::MessagesBridge(App& app, MessagesBridgeOptions options)
    : app_(app), options_(std::move(options)), sent_(app.state() ? app.state()->messages->sent_record : std::filesystem::path()) {}

std::int64_t MessagesBridge::now() const {
  if (options_.now_seconds) return options_.now_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

boost::asio::awaitable<void> MessagesBridge::pass() {
  AppState* st = app_.state();
  if (!st) co_return;
  MessagesShared& shared = *st->messages;
  const Settings settings = settings_snapshot(*st);
  if (!settings.messages_assistant || settings.demo) co_return;
  const std::string assistant = *settings.messages_assistant;
  if (!shared.home) co_return;
  const auto chat_db = messages_db_path(*shared.home);

  if (!contacts_ || !contacts_at_ || now() - *contacts_at_ > contacts_life) {
    auto load = [home = *shared.home] { return load_contacts(home); };
    auto loaded = co_await run_blocking_job(app_, load);
    contacts_ = std::make_shared<const ContactMap>(loaded ? std::move(*loaded) : ContactMap{});
    contacts_at_ = now();
  }

  const auto cursor = static_cast<std::int64_t>(settings.messages_cursor.value_or(0));
  auto read_job = [chat_db, cursor, contacts = contacts_] { return read_new_messages(chat_db, cursor, *contacts); };
  auto read = co_await run_blocking_job(app_, read_job);
  // The outer result says whether the job ran, the inner one whether the database could be read; a
  // job that did not run changes no status and is left to the next pass.
  if (!read) co_return;
  if (!*read) {
    co_await read_failed(*st, assistant, read->error());
    co_return;
  }
  shared.state.with([](MessagesState& state) { state.can_read = true; });
  // A later failure is then reported at once instead of waiting out the 30 seconds.
  last_blocked_notice_.reset();

  const NewMessages& fresh = **read;
  // New messages or unreported results go out at once; the first pass and a heartbeat send even an
  // empty sync, which is also how queued outbox items are fetched.
  const bool due = !fresh.messages.empty() || !pending_.empty() || !last_attempt_ || now() - *last_attempt_ > heartbeat_after;
  if (!due) co_return;

  Json body = Json::object();
  body["messages"] = Json::array();
  for (const auto& message : fresh.messages) body["messages"].push_back(bridge_message_json(message));
  body["sent"] = Json::array();
  for (const auto& result : pending_) body["sent"].push_back(sent_json(result.id, result.error));
  body["cursor"] = fresh.cursor;
  auto answer = co_await messages_bridge_request(*st, assistant, "POST", std::move(body), true);
  // Set for failures too, so an idle bridge retries at heartbeat pace, while messages or results
  // still waiting make the next pass due.
  last_attempt_ = now();
  if (!answer) {
    const std::string problem = answer.error().status == 401
                                    ? std::string("Sign in to Vorn again to carry on with Messages")
                                    : "Couldn't reach your assistant: " + answer.error().detail;
    shared.state.with([&](MessagesState& state) { state.problem = problem; });
    co_return;
  }
  const auto delivered = static_cast<std::uint64_t>(std::ranges::count_if(pending_, [](const SentResult& r) { return !r.error; }));
  pending_.clear();
  // Saved after the service took the messages; moving it earlier would lose them when the request
  // failed.
  save_for_assistant(*st, assistant, [&](Settings& s) { s.messages_cursor = static_cast<std::uint64_t>(fresh.cursor); });

  // An explicit false is needed: a reply without "on" leaves the bridge running.
  if (answer->is_object() && answer->contains("on") && (*answer)["on"] == false) {
    const bool turned_off = save_for_assistant(*st, assistant, [](Settings& s) {
      s.messages_assistant.reset();
      s.messages_cursor.reset();
    });
    if (turned_off) {
      reset_messages_state(shared);
      emit_to_main(app_, "messages-changed", Json::object());
    }
    co_return;
  }
  shared.state.with([&](MessagesState& state) {
    state.problem.reset();
    state.last_sync = static_cast<std::uint64_t>(now()) * 1000;
    state.passed_on += fresh.messages.size();
    state.sent += delivered;
  });
  // Runs after the problem was cleared, so that a refusal to send found here stays in the status
  // until the next good sync.
  co_await send_outbox(*st, chat_db, *answer);
}

// Sends the queued items one after another and adds an outcome for each complete one to pending_,
// which makes the task wait 1 second instead of 4 before reporting it. Items without id, recipient
// or text get no outcome.
boost::asio::awaitable<void> MessagesBridge::send_outbox(AppState& st, const std::filesystem::path& chat_db,
                                                         const Json& answer) {
  if (!answer.is_object() || !answer.contains("outbox") || !answer["outbox"].is_array()) co_return;
  for (const auto& item : answer["outbox"]) {
    if (!item.is_object()) continue;
    const auto id = item.contains("id") ? json_text(item["id"]) : std::nullopt;
    const auto to = item.contains("to") ? json_text(item["to"]) : std::nullopt;
    const auto text = item.contains("text") ? json_text(item["text"]) : std::nullopt;
    if (!id || !to || !text) continue;
    const auto service = item.contains("service") ? json_text(item["service"]) : std::nullopt;
    // Offered again although it went out, for example when the sync carrying its result failed:
    // success is reported without a second send.
    if (sent_.contains(*id)) {
      pending_.push_back({*id, std::nullopt});
      continue;
    }
    auto send_job = [this, &chat_db, &to, &text, &service] {
      return send_message(options_.sender, chat_db, *to, *text, service);
    };
    auto sent = co_await run_blocking_job(app_, send_job);
    std::optional<std::string> error;
    if (!sent) {
      error = "the app was busy";
    } else if (!*sent) {
      error = sent->error();
    } else {
      // Recorded on success alone, so an id whose send failed is tried again when offered again.
      sent_.add(*id);
    }
    // Matched by wording: changing this sentence where the sender makes it would keep the refusal
    // out of the status.
    if (error && error->find("isn't allowed to control Messages") != std::string::npos) {
      st.messages->state.with([&](MessagesState& state) { state.problem = *error; });
    }
    pending_.push_back({*id, error});
  }
}

boost::asio::awaitable<void> MessagesBridge::read_failed(AppState& st, const std::string& assistant,
                                                         const DbError& error) {
  const std::string problem = messages_read_error(error);
  const bool was_blocked = st.messages->state.with([&](MessagesState& state) {
    // An unset can_read does not equal false, so a first failure counts as a change and emits the
    // event below.
    const bool blocked = state.can_read == false;
    state.can_read = false;
    state.problem = problem;
    return blocked;
  });
  if (!was_blocked) emit_to_main(app_, "messages-changed", Json::object());
  if (last_blocked_notice_ && now() - *last_blocked_notice_ <= blocked_notice_every) co_return;
  // Set before the request, so a failed notice also waits: at passes 4 seconds apart the next goes
  // out after about 32 seconds.
  last_blocked_notice_ = now();
  Json notice = Json::object();
  notice["messages"] = Json::array();
  notice["sent"] = Json::array();
  notice["blocked"] = "full_disk_access";
  (void)co_await messages_bridge_request(st, assistant, "POST", std::move(notice), true);
}

boost::asio::awaitable<void> messages_bridge_task(App& app, MessagesBridgeOptions options) {
  MessagesBridge bridge(app, std::move(options));
  while (AppState* st = app.state()) {
    const auto wait = bridge.results_pending() ? std::chrono::seconds(1) : std::chrono::seconds(4);
    // Returns early when turning the bridge on notifies it; the pass runs either way.
    co_await st->messages->wake.wait_for(wait);
    co_await bridge.pass();
  }
}

void start_messages_bridge(App& app) {
  AppState* st = app.state();
  if (!st || !st->messages->supported) return;
  boost::asio::co_spawn(app.runtime().executor(), messages_bridge_task(app), boost::asio::detached);
}

}  // namespace vorn
