/*
 * Maps each line of agent output to session events by its type: thread lines open the session,
 * turn lines close a turn, and item lines go to on_item. An item may show up on several lines,
 * started, updated and completed, under one id. on_item therefore calls start_step_once on each
 * line of a step, and started_steps_ lets only the first through; the completed line alone sends
 * StepCompleted. Because a step can start from its completed line, the start call has to stay
 * ahead of the completion.
 */
#include "workspace/adapters/codex_adapter.hpp"

#include "core/utf8.hpp"

namespace vorn {
namespace {

namespace se = session_event;

// Shortens the title only; the started step still carries the full command in its own field.
constexpr std::size_t command_title_limit = 160;

// Any status but "failed", a missing one included, counts as ok. Callers use it only for completed
// items.
StepStatus failed_or_ok(const std::optional<std::string>& status) {
  return status == "failed" ? StepStatus::error : StepStatus::ok;
}

// Turns empty text into no text, so that an event never carries an empty output.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The list only says done or not done, so the item in progress is inferred: the first open one.
// Items done, open, open become completed, in_progress, pending.
std::vector<PlanItem> codex_plan_items(JsonView item) {
  std::vector<PlanItem> items;
  auto list = item.member("items");
  if (!list) return items;
  bool first_open = true;
  for (JsonView element : *list) {
    auto text = string_field(element, "text");
    // Skipped before the status is chosen, so an element without text can't use up the in_progress
    // place.
    if (!text) continue;
    PlanStatus status;
    if (flag_at(element, "completed")) {
      status = PlanStatus::completed;
    } else {
      status = first_open ? PlanStatus::in_progress : PlanStatus::pending;
      first_open = false;
    }
    items.push_back({std::move(*text), status});
  }
  return items;
}

}  // namespace

// A line that isn't a JSON object is handed to plain_text_line, and an object of an unknown type
// gives no events.
std::vector<SessionEvent> CodexAdapter::on_line(std::string_view line) {
  auto parsed = reader_.object_line(line);
  if (!parsed) return plain_text_line(line);
  std::vector<SessionEvent> out;
  auto type = string_field(*parsed, "type");
  if (type == "thread.started") {
    session_id_ = string_field(*parsed, "thread_id");
    out.push_back(se::SessionStarted{.agent = "codex", .native_session_id = session_id_});
  } else if (type == "turn.completed") {
    out.push_back(se::Usage{.input_tokens = count_at(*parsed, {"usage", "input_tokens"}),
                            .output_tokens = count_at(*parsed, {"usage", "output_tokens"})});
    out.push_back(se::TurnCompleted{.is_error = false});
  } else if (type == "turn.failed") {
    // The message is sent twice, as an Error and as the turn's result, so a receiver that watches
    // only one of them still learns why the turn failed.
    std::string message = text_at(*parsed, {"error", "message"}).value_or("Codex stopped with an error");
    out.push_back(se::Error{message});
    out.push_back(se::TurnCompleted{.is_error = true, .result = message});
  } else if (type == "error") {
    std::string message = string_field(*parsed, "message").value_or("Codex reported an error");
    // Codex reports its own reconnect attempts as errors; they are only worth a notice.
    if (message.find("retrying") != std::string::npos || message.find("Reconnecting") != std::string::npos)
      out.push_back(se::Notice{message});
    else
      out.push_back(se::Error{message});
  } else if (type == "item.started" || type == "item.updated" || type == "item.completed") {
    // Started and updated lines are treated alike; on_item only needs to know whether the item is
    // finished.
    if (auto item = parsed->member("item"); item && item->is_object())
      on_item(*item, type == "item.completed", out);
  }
  return out;
}

void CodexAdapter::start_step_once(const std::string& id, StepKind kind, std::string title,
                                   std::optional<std::string> command, std::optional<std::string> path,
                                   std::vector<SessionEvent>& out) {
  // insert reports false for an id already present. The first line thus fixes title, command and
  // path, and what later lines pass here is dropped.
  if (!started_steps_.insert(id).second) return;
  out.push_back(se::StepStarted{.step_id = id,
                                .kind = kind,
                                .title = std::move(title),
                                .command = std::move(command),
                                .path = std::move(path)});
}

void CodexAdapter::on_item(JsonView item, bool completed, std::vector<SessionEvent>& out) {
  auto id_field = string_field(item, "id");
  // Without an id the lines of one item can't be tied together, so the item is ignored.
  if (!id_field) return;
  const std::string& id = *id_field;
  auto type = string_field(item, "type");
  // The item's type may come under either name; "type" wins if both are there.
  if (!type) type = string_field(item, "item_type");
  auto status = string_field(item, "status");
  auto text = [&](std::string_view key) { return string_field(item, key).value_or(""); };

  if (type == "agent_message" || type == "assistant_message") {
    // Messages, reasoning and item errors are sent from the completed line only, so their text
    // appears once and whole.
    if (completed) out.push_back(se::Message{id, text("text")});
  } else if (type == "reasoning") {
    if (completed && !trim_unicode_space(text("text")).empty()) out.push_back(se::Reasoning{text("text")});
  } else if (type == "error") {
    // An error item is a notice, unlike an error line in on_line: the turn goes on.
    if (completed) out.push_back(se::Notice{text("message")});
  } else if (type == "todo_list") {
    // Sent for each line of the item, finished or not, and every time with the full list, so the
    // newest plan replaces the one before.
    out.push_back(se::PlanUpdated{codex_plan_items(item)});
  } else if (type == "command_execution") {
    std::string command = text("command");
    start_step_once(id, StepKind::command, cut_text(command, command_title_limit), command, std::nullopt, out);
    auto output = non_empty(string_field(item, "aggregated_output"));
    if (!completed) {
      // This is the field's whole text as it stands on this line, not just what was added since
      // the last one.
      if (output) out.push_back(se::StepOutput{id, cut_text(*output, output_limit)});
      return;
    }
    auto exit_code = exit_code_value(item.member("exit_code"));
    // The stated status comes first and the exit code decides the rest: "declined" with exit code
    // 1 is declined, while "completed" with exit code 2 is an error. A missing code counts as ok.
    StepStatus step_status = status == "failed"                    ? StepStatus::error
                             : status == "declined"                ? StepStatus::declined
                             : exit_code && *exit_code != 0 ? StepStatus::error
                                                                   : StepStatus::ok;
    out.push_back(se::StepCompleted{.step_id = id,
                                    .status = step_status,
                                    .output = output ? std::optional(cut_text(*output, output_limit)) : std::nullopt,
                                    .exit_code = exit_code});
  } else if (type == "file_change") {
    std::vector<FileChange> files;
    if (auto changes = item.member("changes")) {
      for (JsonView change : *changes) {
        auto path = string_field(change, "path");
        // A change without a path names no file and is left out, which also lowers the count in
        // the title.
        if (!path) continue;
        auto kind = string_field(change, "kind");
        // A kind other than add or delete, or none at all, is taken as an update. No diff is given
        // with any of them.
        files.push_back({relative_to_folder(prefixes_, *path),
                         kind == "add"      ? FileChangeKind::add
                         : kind == "delete" ? FileChangeKind::remove
                                            : FileChangeKind::update,
                         std::nullopt});
      }
    }
    // Worked out before files is moved into the completed step. One file gives its path as title
    // and step path; two give "Edit 2 files" and no path.
    bool single = files.size() == 1;
    start_step_once(id, StepKind::file_edit,
                    single ? "Edit " + files.front().path : "Edit " + std::to_string(files.size()) + " files",
                    std::nullopt, single ? std::optional(files.front().path) : std::nullopt, out);
    if (completed)
      out.push_back(se::StepCompleted{.step_id = id, .status = failed_or_ok(status), .files = std::move(files)});
  } else if (type == "mcp_tool_call") {
    start_step_once(id, StepKind::mcp, text("server") + ": " + text("tool"), std::nullopt, std::nullopt, out);
    if (!completed) return;
    // An error message takes the place of the result's text and makes the step an error even if
    // the status isn't "failed".
    auto error = text_at(item, {"error", "message"});
    auto output = error ? error : joined_texts(json_member(item, {"result", "content"}));
    out.push_back(se::StepCompleted{.step_id = id,
                                    .status = status == "failed" || error ? StepStatus::error : StepStatus::ok,
                                    .output = non_empty(output ? std::optional(cut_text(*output, output_limit)) : std::nullopt)});
  } else if (type == "web_search") {
    start_step_once(id, StepKind::web, "Search the web: " + text("query"), std::nullopt, std::nullopt, out);
    // No status is looked at here, so a finished search is always ok.
    if (completed) out.push_back(se::StepCompleted{.step_id = id, .status = StepStatus::ok});
  } else if (type == "collab_tool_call") {
    std::string tool = text("tool");
    // Makes the tool's name readable in the title: "spawn_agent" becomes "Sub-agent: spawn agent".
    for (char& c : tool)
      if (c == '_') c = ' ';
    start_step_once(id, StepKind::task, "Sub-agent: " + tool, std::nullopt, std::nullopt, out);
    if (completed)
      out.push_back(se::StepCompleted{
          .step_id = id, .status = failed_or_ok(status), .output = string_field(item, "prompt")});
  }
}

}  // namespace vorn
