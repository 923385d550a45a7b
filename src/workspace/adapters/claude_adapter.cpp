/*
 * Turns one line of agent output at a time into session events. on_line parses the line and picks
 * a handler by its type; the handlers append events in the order the blocks stand. A tool call
 * spans two lines: on_tool_use stores its name and path under the call's id, and on_tool_results
 * takes that entry out again to finish the step, so the call has to be read before its result.
 * Text deltas likewise need an earlier message_start for their id, and paths the folder that an
 * init line adds. claude_result_events uses no adapter state and closes the turn.
 */
#include "workspace/adapters/claude_adapter.hpp"

#include "core/utf8.hpp"

#include <charconv>

namespace vorn {
namespace {

namespace se = session_event;

// How a tool call is shown. is_command decides whether on_tool_use copies the input's command into
// the started step; the shapes built without it get false.
struct ToolShape {
  StepKind kind;
  std::string title;
  bool is_command = false;
};

// Matches exact tool names first, then the mcp prefix; an unknown tool keeps its own name as the
// title. A title may end in a space when the path or a field is missing, which on_tool_use trims:
// "Read " becomes "Read".
ToolShape claude_tool_shape(const std::string& name, JsonView input, const std::string& path) {
  auto cut = [&](std::string_view key) { return cut_text(string_field(input, key).value_or(""), title_limit); };
  if (name == "Bash" || name == "BashOutput") return {StepKind::command, command_step_title(input, name), true};
  if (name == "Read") return {StepKind::file_read, "Read " + path};
  if (name == "Edit" || name == "MultiEdit" || name == "NotebookEdit") return {StepKind::file_edit, "Edit " + path};
  if (name == "Write") return {StepKind::file_edit, "Write " + path};
  if (name == "LS" || name == "Glob" || name == "Grep")
    return {StepKind::search, search_step_title(input, name)};
  if (name == "WebFetch") return {StepKind::web, "Fetch " + cut("url")};
  if (name == "WebSearch") return {StepKind::web, "Search the web: " + cut("query")};
  if (name == "Task" || name == "Agent") return {StepKind::task, task_step_title(input)};
  if (name.starts_with("mcp__")) {
    // mcp__<server>__<tool>, where the tool part may itself hold "__".
    std::string_view rest = std::string_view(name).substr(5);
    // Only the first "__" splits, so "mcp__files__read__all" gives server "files" and tool
    // "read__all". With no second separator the server is all of the rest and the tool stays
    // empty.
    auto split = rest.find("__");
    std::string_view server = rest.substr(0, split);
    std::string_view tool = split == std::string_view::npos ? std::string_view() : rest.substr(split + 2);
    return {StepKind::mcp, std::string(server) + ": " + std::string(tool)};
  }
  return {StepKind::other, name};
}

// The tools whose results on_tool_results turns into file changes.
bool is_file_tool(const std::string& name) {
  return name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit";
}

// "Exit code N ..." at the start of a failed command's output.
std::optional<std::int32_t> exit_code_from_output(std::string_view output) {
  if (!output.starts_with("Exit code ")) return std::nullopt;
  // The code has to be a whole word: "Exit code 2 boom" gives 2, while "Exit code 2: boom" gives
  // nothing because of the colon.
  auto words = split_unicode_space(output.substr(10));
  if (words.empty()) return std::nullopt;
  std::string_view word = words.front();
  std::string_view digits = word;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // from_chars takes a leading minus but no plus, so the plus goes first. A number too big for 32
  // bits comes back as an error and yields nothing rather than a wrong code.
  if (word.front() == '+') word.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Writes the hunks out as a unified diff. The strings in "lines" are copied as they are, so they
// must already carry their leading space, plus or minus.
std::string hunk_diff(const std::string& path, JsonView hunks) {
  // A count that is missing, fractional or beyond the signed 64-bit range becomes 0, so a damaged
  // hunk still gets a header.
  auto number = [](JsonView hunk, std::string_view key) -> std::int64_t {
    auto value = hunk.member(key);
    if (!value) return 0;
    if (auto negative = value->negative_integer()) return *negative;
    auto count = value->non_negative_integer();
    if (!count || *count > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return static_cast<std::int64_t>(*count);
  };
  std::string diff = "--- a/" + path + "\n+++ b/" + path + "\n";
  for (JsonView hunk : hunks) {
    diff += "@@ -" + std::to_string(number(hunk, "oldStart")) + "," + std::to_string(number(hunk, "oldLines")) +
            " +" + std::to_string(number(hunk, "newStart")) + "," + std::to_string(number(hunk, "newLines")) +
            " @@\n";
    auto lines = hunk.member("lines");
    if (!lines) continue;
    for (JsonView line : *lines) {
      if (!line.is_string()) continue;
      diff += line.text();
      diff += '\n';
    }
  }
  return diff;
}

// Looks through all entries with this id, so one "reject" is enough even if another entry for the
// same call says something else.
bool declined_by_person(std::optional<JsonView> meta, const std::string& id) {
  if (!meta) return false;
  for (JsonView entry : *meta) {
    if (string_field(entry, "id") != id) continue;
    if (text_at(entry, {"permission_decision", "decision"}) == "reject") return true;
  }
  return false;
}

}  // namespace

// The parsed view points into reader_'s buffers and holds only until the next line is read, so
// handlers must copy whatever they keep. A line that isn't a JSON object goes to plain_text_line;
// an object of an unknown type gives no events.
std::vector<SessionEvent> ClaudeAdapter::on_line(std::string_view line) {
  auto parsed = reader_.object_line(line);
  if (!parsed) return plain_text_line(line);
  std::vector<SessionEvent> out;
  auto type = string_field(*parsed, "type");
  if (type == "system") on_system(*parsed, out);
  else if (type == "stream_event") on_stream_event(*parsed, out);
  else if (type == "assistant") on_assistant(*parsed, out);
  else if (type == "user") on_tool_results(*parsed, out);
  else if (type == "result") out = claude_result_events(*parsed);
  return out;
}

void ClaudeAdapter::on_system(JsonView line, std::vector<SessionEvent>& out) {
  auto subtype = string_field(line, "subtype");
  if (subtype == "init") {
    session_id_ = string_field(line, "session_id");
    auto cwd = string_field(line, "cwd");
    // Later tool paths are made relative against prefixes_, so this has to happen before the
    // session's first tool call is read.
    if (cwd) add_folder_prefix(prefixes_, *cwd);
    out.push_back(se::SessionStarted{"claude", session_id_, string_field(line, "model"), cwd});
  } else if (subtype == "compact_boundary") {
    out.push_back(se::Notice{"Conversation compacted"});
  } else if (subtype == "api_retry") {
    out.push_back(se::Notice{"Claude is busy; retrying (attempt " + std::to_string(count_at(line, {"attempt"})) + ")"});
  }
}

void ClaudeAdapter::on_stream_event(JsonView line, std::vector<SessionEvent>& out) {
  auto event = line.member("event");
  if (!event || !event->is_object()) return;
  auto type = string_field(*event, "type");
  if (type == "message_start") {
    // The deltas are filed under this id, as they are read without one of their own. A
    // message_start without an id clears it, and the deltas after it are dropped instead of
    // joining the previous message.
    current_message_id_ = text_at(*event, {"message", "id"});
  } else if (type == "content_block_delta") {
    auto delta = event->member("delta");
    if (!delta || string_field(*delta, "type") != "text_delta" || !current_message_id_) return;
    auto text = string_field(*delta, "text");
    if (text && !text->empty()) out.push_back(se::MessageDelta{*current_message_id_, std::move(*text)});
  }
}

void ClaudeAdapter::on_assistant(JsonView line, std::vector<SessionEvent>& out) {
  auto message = line.member("message");
  if (!message || !message->is_object()) return;
  // The line's own uuid stands in when the message has no id.
  std::string message_id = string_field(*message, "id").value_or(string_field(line, "uuid").value_or(""));
  auto content = message->member("content");
  if (!content) return;
  for (JsonView block : *content) {
    auto type = string_field(block, "type");
    if (type == "text") {
      std::string text = string_field(block, "text").value_or("");
      // Blank blocks are skipped before they reach message_texts_, where they would add an empty
      // paragraph.
      if (trim_unicode_space(text).empty()) continue;
      // Each event carries the whole message so far: blocks "A" and "B" under one id give "A",
      // then "A", a blank line and "B". A receiver should replace the earlier text, not append to
      // it.
      out.push_back(se::Message{message_id, message_texts_.add(message_id, text)});
    } else if (type == "thinking") {
      auto thinking = string_field(block, "thinking");
      if (thinking && !trim_unicode_space(*thinking).empty()) out.push_back(se::Reasoning{std::move(*thinking)});
    } else if (type == "tool_use") {
      on_tool_use(block, out);
    }
  }
}

void ClaudeAdapter::on_tool_use(JsonView block, std::vector<SessionEvent>& out) {
  std::string id = string_field(block, "id").value_or("");
  std::string name = string_field(block, "name").value_or("tool");
  // A null view lets the lookups below run without a check; they simply find nothing.
  JsonView input = block.member("input").value_or(JsonView::null());
  auto path = string_field(input, "file_path");
  if (!path) path = string_field(input, "notebook_path");
  if (path) path = relative_to_folder(prefixes_, *path);
  // Stored before the early returns, so every call has an entry by the time its result arrives. An
  // id seen again overwrites the older entry.
  pending_tools_[id] = PendingTool{name, path};

  if (name == "TodoWrite") {
    auto todos = input.member("todos");
    out.push_back(se::PlanUpdated{todos ? todo_items(*todos) : std::vector<PlanItem>{}});
    return;
  }
  if (name == "ExitPlanMode") {
    out.push_back(se::PlanProposed{string_field(input, "plan").value_or("")});
    return;
  }
  ToolShape shape = claude_tool_shape(name, input, path.value_or(""));
  out.push_back(se::StepStarted{
      .step_id = id,
      .kind = shape.kind,
      .title = std::string(trim_unicode_space(shape.title)),
      .command = shape.is_command ? string_field(input, "command") : std::nullopt,
      .path = path,
      .input = input.to_json(),
  });
}

// Finishes the steps that on_tool_use started. Results without an id, or with one that isn't
// pending, are passed over.
void ClaudeAdapter::on_tool_results(JsonView line, std::vector<SessionEvent>& out) {
  auto content = json_member(line, {"message", "content"});
  if (!content) return;
  // These two sit on the line beside the message, not inside the result element; the first holds
  // the tool's structured result.
  auto result = line.member("tool_use_result");
  auto meta = line.member("tool_result_meta");
  for (JsonView element : *content) {
    if (string_field(element, "type") != "tool_result") continue;
    auto id = string_field(element, "tool_use_id");
    if (!id) continue;
    auto pending = pending_tools_.find(*id);
    if (pending == pending_tools_.end()) continue;
    // Moved out first because erasing destroys the entry. Once it is gone, a second result for the
    // same id is ignored, so a step completes only once per call.
    PendingTool tool = std::move(pending->second);
    pending_tools_.erase(pending);
    // These calls never got a StepStarted, so completing them would refer to an unknown step.
    if (tool.name == "TodoWrite" || tool.name == "ExitPlanMode") continue;

    bool is_error = flag_at(element, "is_error");
    bool declined = declined_by_person(meta, *id);
    auto given = element.member("content");
    std::string output;
    if (given && given->is_string()) output = given->text();
    else output = joined_texts(given).value_or("");

    std::optional<std::int32_t> exit_code;
    if (tool.name == "Bash") {
      // Must come before the output is replaced below, since the code is read from the result's
      // own text. A failed call whose text starts "Exit code 2" gives 2, one without such a start
      // gives none, and a successful one counts as 0.
      exit_code = is_error ? exit_code_from_output(output) : 0;
      // With a structured result the output is rebuilt from stdout, then stderr, parted by a
      // newline only if both have text. If the result is not an object, the text from the content
      // stays.
      if (result && result->is_object()) {
        std::string streams;
        for (auto key : {"stdout", "stderr"}) {
          auto text = string_field(*result, key);
          if (!text || text->empty()) continue;
          if (!streams.empty()) streams += '\n';
          streams += *text;
        }
        output = std::move(streams);
      }
    }

    std::vector<FileChange> files;
    // A failed edit reports no files, since its result doesn't show a change that took place.
    if (result && result->is_object() && !is_error && is_file_tool(tool.name)) {
      FileChange file;
      auto file_path = string_field(*result, "filePath");
      file.path = file_path ? relative_to_folder(prefixes_, *file_path) : tool.path.value_or("");
      // A created file is shown as a diff of its full content; otherwise the hunks supply the
      // diff, and without any the file is listed with no diff.
      if (string_field(*result, "type") == "create") {
        file.change = FileChangeKind::add;
        file.diff = new_file_diff(file.path, string_field(*result, "content").value_or(""));
      } else {
        file.change = FileChangeKind::update;
        auto hunks = result->member("structuredPatch");
        if (hunks && hunks->is_array() && !hunks->empty()) file.diff = hunk_diff(file.path, *hunks);
      }
      files.push_back(std::move(file));
    }

    // Declined is tested before error, so a call the person rejected shows as declined even when
    // its result is also flagged as an error.
    out.push_back(se::StepCompleted{
        .step_id = *id,
        .status = declined ? StepStatus::declined : is_error ? StepStatus::error : StepStatus::ok,
        .output = output.empty() ? std::nullopt : std::optional(cut_text(output, output_limit)),
        .exit_code = exit_code,
        .files = std::move(files),
    });
  }
}

// Usage comes first, then the refusals, and TurnCompleted last, whatever else the line holds.
std::vector<SessionEvent> claude_result_events(JsonView line) {
  std::vector<SessionEvent> out;
  if (auto usage = line.member("usage")) {
    auto cost = line.member("total_cost_usd");
    // Input counts cached tokens too: 10 fresh, 200 read from the cache and 5 written to it are
    // reported as 215.
    out.push_back(se::Usage{
        .input_tokens = count_at(*usage, {"input_tokens"}) + count_at(*usage, {"cache_read_input_tokens"}) +
                        count_at(*usage, {"cache_creation_input_tokens"}),
        .output_tokens = count_at(*usage, {"output_tokens"}),
        .cost_usd = cost ? cost->number() : std::nullopt,
    });
  }
  if (auto denials = line.member("permission_denials")) {
    for (JsonView denial : *denials) {
      // A refused ExitPlanMode is a plan waiting for an answer, so it is sent as a proposal and
      // not as a denial.
      if (string_field(denial, "tool_name") == "ExitPlanMode") {
        out.push_back(se::PlanProposed{text_at(denial, {"tool_input", "plan"}).value_or("")});
        continue;
      }
      auto input = denial.member("tool_input");
      out.push_back(se::PermissionDenied{
          .tool = string_field(denial, "tool_name").value_or(""),
          .step_id = string_field(denial, "tool_use_id"),
          .input = input ? std::optional(input->to_json()) : std::nullopt,
      });
    }
  }
  bool is_error = flag_at(line, "is_error");
  auto result = string_field(line, "result");
  // Only an error without text gets a made-up reason; a result the line does give is kept. Any
  // subtype but error_max_turns is shown by its raw name after "Stopped: ".
  if (!result && is_error) {
    if (auto subtype = string_field(line, "subtype")) {
      result = *subtype == "error_max_turns" ? "Stopped: it reached the most steps allowed for one turn."
                                             : "Stopped: " + *subtype;
    }
  }
  out.push_back(se::TurnCompleted{is_error, result});
  return out;
}

}  // namespace vorn
