/*
 * Turns session events into JSON and emits them in numbered envelopes. emit_session_event takes
 * the next number from the session's counter, stamps the time and calls the sink. For the JSON
 * form, session_envelope_json nests the object built by session_event_json, which picks the
 * members by the kind the variant holds. The names written here are what readers of the JSON see,
 * so changing one changes the format.
 */
#include "workspace/session_event.hpp"

#include <chrono>
#include <type_traits>

namespace vorn {
namespace {

namespace se = session_event;

// The switch has no default, so a compiler can warn when a new kind has no name; the final return
// covers a value outside the enum.
std::string_view step_kind_name(StepKind kind) {
  switch (kind) {
    case StepKind::command: return "command";
    case StepKind::file_edit: return "file_edit";
    case StepKind::file_read: return "file_read";
    case StepKind::search: return "search";
    case StepKind::web: return "web";
    case StepKind::mcp: return "mcp";
    case StepKind::task: return "task";
    case StepKind::other: return "other";
  }
  return "other";
}

std::string_view step_status_name(StepStatus status) {
  switch (status) {
    case StepStatus::ok: return "ok";
    case StepStatus::error: return "error";
    case StepStatus::declined: return "declined";
  }
  return "ok";
}

std::string_view plan_status_name(PlanStatus status) {
  switch (status) {
    case PlanStatus::pending: return "pending";
    case PlanStatus::in_progress: return "in_progress";
    case PlanStatus::completed: return "completed";
  }
  return "pending";
}

std::string_view change_name(FileChangeKind change) {
  switch (change) {
    case FileChangeKind::add: return "add";
    case FileChangeKind::update: return "update";
    case FileChangeKind::remove: return "delete";
  }
  return "update";
}

// Tests presence, not the value: an exit code of 0 or an empty string is still written, and only
// an unset optional leaves the key out.
template <class T>
void put_optional(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

Json plan_items_json(const std::vector<PlanItem>& items) {
  // Starts as an array, so a plan with no items is written as [].
  Json array = Json::array();
  for (const auto& item : items) {
    Json entry = Json::object();
    entry["text"] = item.text;
    entry["status"] = plan_status_name(item.status);
    array.push_back(std::move(entry));
  }
  return array;
}

Json files_json(const std::vector<FileChange>& files) {
  Json array = Json::array();
  for (const auto& file : files) {
    Json entry = Json::object();
    entry["path"] = file.path;
    entry["change"] = change_name(file.change);
    put_optional(entry, "diff", file.diff);
    array.push_back(std::move(entry));
  }
  return array;
}

// The members of each kind, in their fixed order, after `type`.
void put_members(Json& o, const se::SessionStarted& e) {
  o["agent"] = e.agent;
  put_optional(o, "native_session_id", e.native_session_id);
  put_optional(o, "model", e.model);
  put_optional(o, "cwd", e.cwd);
}
void put_members(Json& o, const se::UserMessage& e) { o["text"] = e.text; }
void put_members(Json& o, const se::MessageDelta& e) {
  o["message_id"] = e.message_id;
  o["text"] = e.text;
}
void put_members(Json& o, const se::Message& e) {
  o["message_id"] = e.message_id;
  o["text"] = e.text;
}
void put_members(Json& o, const se::Reasoning& e) { o["text"] = e.text; }
void put_members(Json& o, const se::PlanUpdated& e) { o["items"] = plan_items_json(e.items); }
void put_members(Json& o, const se::PlanProposed& e) { o["text"] = e.text; }
void put_members(Json& o, const se::StepStarted& e) {
  o["step_id"] = e.step_id;
  o["kind"] = step_kind_name(e.kind);
  o["title"] = e.title;
  put_optional(o, "command", e.command);
  put_optional(o, "path", e.path);
  put_optional(o, "input", e.input);
}
void put_members(Json& o, const se::StepOutput& e) {
  o["step_id"] = e.step_id;
  o["output"] = e.output;
}
void put_members(Json& o, const se::StepCompleted& e) {
  o["step_id"] = e.step_id;
  o["status"] = step_status_name(e.status);
  put_optional(o, "output", e.output);
  put_optional(o, "exit_code", e.exit_code);
  if (!e.files.empty()) o["files"] = files_json(e.files);
}
void put_members(Json& o, const se::PermissionDenied& e) {
  o["tool"] = e.tool;
  put_optional(o, "step_id", e.step_id);
  put_optional(o, "input", e.input);
}
void put_members(Json& o, const se::Usage& e) {
  o["input_tokens"] = e.input_tokens;
  o["output_tokens"] = e.output_tokens;
  put_optional(o, "cost_usd", e.cost_usd);
}
void put_members(Json& o, const se::TurnCompleted& e) {
  o["is_error"] = e.is_error;
  put_optional(o, "result", e.result);
}
void put_members(Json& o, const se::Error& e) { o["message"] = e.message; }
void put_members(Json& o, const se::Notice& e) { o["text"] = e.text; }
void put_members(Json& o, const se::SessionEnded& e) {
  put_optional(o, "exit_code", e.exit_code);
  o["stopped"] = e.stopped;
}

}  // namespace

// The variant's index picks the name, so the list must keep the order of SessionEvent: index 2 is
// MessageDelta and gives "message.delta". The assertion compares only the counts, so two swapped
// names would still compile.
std::string_view session_event_type(const SessionEvent& event) {
  static constexpr std::string_view names[] = {
      "session.started", "user.message",   "message.delta",     "message", "reasoning", "plan.updated",
      "plan.proposed",   "step.started",   "step.output",       "step.completed", "permission.denied",
      "usage",           "turn.completed", "error",             "notice",  "session.ended"};
  static_assert(std::size(names) == std::variant_size_v<SessionEvent>);
  return names[event.index()];
}

Json session_event_json(const SessionEvent& event) {
  Json object = Json::object();
  object["type"] = session_event_type(event);
  // Overload resolution picks the put_members for the kind held, so a new kind in the variant
  // needs its own overload.
  std::visit([&](const auto& kind) { put_members(object, kind); }, event);
  return object;
}

Json session_envelope_json(const SessionEnvelope& envelope) {
  Json object = Json::object();
  object["v"] = envelope.v;
  object["session_id"] = envelope.session_id;
  object["seq"] = envelope.seq;
  object["ts"] = envelope.ts;
  object["source"] = envelope.source;
  // The event stays an object of its own, which keeps its `type` and members apart from the
  // envelope's keys.
  object["event"] = session_event_json(envelope.event);
  return object;
}

std::uint64_t wall_clock_millis() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A time before the epoch is negative and would become a huge number in the unsigned cast.
  // Otherwise part milliseconds are dropped: 1.5009 seconds gives 1500.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

void emit_session_event(const SessionEmitter& emitter, std::string_view source, SessionEvent event) {
  // fetch_add answers the value before the addition, so a counter at 0 numbers the first event 1.
  // Being atomic, it gives emitters that share it different numbers even when they run at once.
  std::uint64_t seq = emitter.counter->fetch_add(1) + 1;
  SessionEnvelope envelope{
      .v = 1,
      .session_id = emitter.session_id,
      .seq = seq,
      .ts = wall_clock_millis(),
      .source = std::string(source),
      .event = std::move(event),
  };
  // Stays empty without a room, so a sink must test it before calling it.
  std::function<void()> taken;
  if (emitter.room) {
    // Counted before the sink is called, since the sink may call `taken` before it returns. The
    // callback holds its own share of the room, which keeps the room alive after the emitter is
    // gone.
    emitter.room->sent();
    taken = [room = emitter.room] { room->taken(); };
  }
  (*emitter.sink)(std::move(envelope), std::move(taken));
}

}  // namespace vorn
