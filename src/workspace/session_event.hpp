#pragma once
// The one schema every coding agent's output is normalised into, the envelope that carries an
// event to the interface, and the numbering of envelopes within a session.
#include "core/delivery_room.hpp"
#include "core/json.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn {

enum class StepKind { command, file_edit, file_read, search, web, mcp, task, other };
enum class StepStatus { ok, error, declined };
enum class PlanStatus { pending, in_progress, completed };
enum class FileChangeKind { add, update, remove };  // written "add", "update", "delete"

struct PlanItem {
  std::string text;
  PlanStatus status = PlanStatus::pending;
  bool operator==(const PlanItem&) const = default;
};

struct FileChange {
  std::string path;
  FileChangeKind change = FileChangeKind::update;
  std::optional<std::string> diff;
  bool operator==(const FileChange&) const = default;
};

// The sixteen kinds, in declaration order. Optional members are left out of the JSON form.
namespace session_event {
struct SessionStarted {
  std::string agent;
  std::optional<std::string> native_session_id;
  std::optional<std::string> model;
  std::optional<std::string> cwd;
};
struct UserMessage {
  std::string text;
};
struct MessageDelta {
  std::string message_id;
  std::string text;
};
struct Message {
  std::string message_id;
  std::string text;
};
struct Reasoning {
  std::string text;
};
struct PlanUpdated {
  std::vector<PlanItem> items;
};
struct PlanProposed {
  std::string text;
};
struct StepStarted {
  std::string step_id;
  StepKind kind = StepKind::other;
  std::string title;
  std::optional<std::string> command;
  std::optional<std::string> path;
  std::optional<Json> input;  // present-but-null is written as null
};
struct StepOutput {
  std::string step_id;
  std::string output;
};
struct StepCompleted {
  std::string step_id;
  StepStatus status = StepStatus::ok;
  std::optional<std::string> output;
  std::optional<std::int32_t> exit_code;
  std::vector<FileChange> files;  // left out when empty
};
struct PermissionDenied {
  std::string tool;
  std::optional<std::string> step_id;
  std::optional<Json> input;
};
struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<double> cost_usd;
};
struct TurnCompleted {
  bool is_error = false;
  std::optional<std::string> result;
};
struct Error {
  std::string message;
};
struct Notice {
  std::string text;
};
struct SessionEnded {
  std::optional<std::int32_t> exit_code;  // absent when a signal ended the agent or it never ran
  bool stopped = false;
};
}  // namespace session_event

using SessionEvent =
    std::variant<session_event::SessionStarted, session_event::UserMessage, session_event::MessageDelta,
                 session_event::Message, session_event::Reasoning, session_event::PlanUpdated,
                 session_event::PlanProposed, session_event::StepStarted, session_event::StepOutput,
                 session_event::StepCompleted, session_event::PermissionDenied, session_event::Usage,
                 session_event::TurnCompleted, session_event::Error, session_event::Notice,
                 session_event::SessionEnded>;

// The dotted name written as the event's `type`.
std::string_view session_event_type(const SessionEvent& event);
// `type` first, then the kind's members in their fixed order.
Json session_event_json(const SessionEvent& event);

struct SessionEnvelope {
  std::uint32_t v = 1;
  std::string session_id;
  std::uint64_t seq = 0;
  std::uint64_t ts = 0;    // milliseconds since the Unix epoch
  std::string source;      // the agent's name, or "vorn" for the application's own events
  SessionEvent event;
};

Json session_envelope_json(const SessionEnvelope& envelope);

// Hands an envelope on; `taken`, when given, is called once the envelope reached its reader or
// was dropped.
using SessionEventSink = std::function<void(SessionEnvelope, std::function<void()> taken)>;

// What one turn emits through. The counter belongs to the session, so numbering goes on across
// turns; every emitter of that session shares it. With a room, each event counts in it until taken,
// and the turn's runner reads the agent's output only while there is room.
struct SessionEmitter {
  std::string session_id;
  std::string agent;
  std::shared_ptr<const SessionEventSink> sink;
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  std::shared_ptr<DeliveryRoom> room;
};

// Numbers, stamps and hands one event to the sink on the calling thread. Never fails.
void emit_session_event(const SessionEmitter& emitter, std::string_view source, SessionEvent event);

// Wall-clock milliseconds since the Unix epoch; 0 for a clock set before it.
std::uint64_t wall_clock_millis();

}  // namespace vorn
