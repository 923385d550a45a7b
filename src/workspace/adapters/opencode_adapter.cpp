/*
 * Turns each line of agent output into session events, mostly from the "part" object it carries.
 * on_line reports the session once, handles text, reasoning, errors and permissions itself, and
 * passes step_finish and tool_use lines on. A tool call may appear on several lines, so
 * on_tool_use keeps two sets of ids, one for started steps and one for finished ones, and sends
 * each event once per id. Token counts and cost add up over the step_finish lines until one with
 * the reason "stop" reports them and ends the turn. tool_files and the two diff functions work out
 * what a finished file tool changed.
 */
#include "workspace/adapters/opencode_adapter.hpp"

#include "core/utf8.hpp"

namespace vorn {
namespace {

namespace se = session_event;

// Groups tools that are handled alike, so that on_tool_use and step_shape branch on the group and
// look at the raw name only for wording.
enum class ToolGroup { command, file_read, file, search, web, task, todo_write, todo_read, mcp, other };

ToolGroup tool_group(const std::string& tool) {
  if (tool == "bash" || tool == "shell") return ToolGroup::command;
  if (tool == "read") return ToolGroup::file_read;
  if (tool == "edit" || tool == "multiedit" || tool == "patch" || tool == "apply_patch" || tool == "write")
    return ToolGroup::file;
  if (tool == "grep" || tool == "glob" || tool == "list" || tool == "ls" || tool == "codesearch")
    return ToolGroup::search;
  if (tool == "webfetch" || tool == "websearch") return ToolGroup::web;
  if (tool == "task") return ToolGroup::task;
  if (tool == "todowrite") return ToolGroup::todo_write;
  if (tool == "todoread") return ToolGroup::todo_read;
  // An underscore is taken as the mark of a server's tool. The test has to follow the exact names,
  // or "apply_patch" would end up here instead of in the file group.
  if (tool.find('_') != std::string::npos) return ToolGroup::mcp;
  return ToolGroup::other;
}

std::pair<StepKind, std::string> step_shape(ToolGroup group, const std::string& tool, JsonView input,
                                            const std::string& path) {
  auto cut = [&](std::string_view key) { return cut_text(string_field(input, key).value_or(""), title_limit); };
  switch (group) {
    case ToolGroup::command: return {StepKind::command, command_step_title(input, tool)};
    case ToolGroup::file_read: return {StepKind::file_read, "Read " + path};
    case ToolGroup::file: return {StepKind::file_edit, (tool == "write" ? "Write " : "Edit ") + path};
    case ToolGroup::search: return {StepKind::search, search_step_title(input, tool)};
    case ToolGroup::web: return {StepKind::web, tool + " " + (string_field(input, "url") ? cut("url") : cut("query"))};
    case ToolGroup::task: return {StepKind::task, task_step_title(input)};
    case ToolGroup::mcp: {
      std::string title = tool;
      // tool_group gives mcp only to names with an underscore, so find always succeeds. Only the
      // first one is replaced: "files_read_all" becomes "files: read_all".
      title.replace(title.find('_'), 1, ": ");
      return {StepKind::mcp, title};
    }
    default: return {StepKind::other, tool};
  }
}

// Takes an optional so that lookups can be chained: a missing parent, a missing member and a
// member that isn't an object all come out as nothing.
std::optional<JsonView> object_member(std::optional<JsonView> value, std::string_view key) {
  auto member = value ? value->member(key) : std::nullopt;
  return member && member->is_object() ? member : std::nullopt;
}

std::string joined_non_empty(std::initializer_list<std::string_view> texts) {
  std::string joined;
  for (auto text : texts) {
    if (text.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += text;
  }
  return joined;
}

// A status that is missing or not listed here counts as an update.
FileChangeKind change_from_status(const std::optional<std::string>& status) {
  if (status == "add" || status == "added" || status == "created") return FileChangeKind::add;
  if (status == "delete" || status == "deleted") return FileChangeKind::remove;
  return FileChangeKind::update;
}

// Tries the most detailed text first: data.message, then message, then name, then an error that is
// itself a string. The fixed sentence remains for all else.
std::string error_line_message(JsonView line) {
  auto error = line.member("error");
  if (!error) return "OpenCode reported an error";
  if (auto text = text_at(*error, {"data", "message"})) return *text;
  if (auto text = string_field(*error, "message")) return *text;
  if (auto text = string_field(*error, "name")) return *text;
  if (error->is_string()) return std::string(error->text());
  return "OpenCode reported an error";
}

}  // namespace

// Copies a patch line by line. Lines that open with one of the three header prefixes keep it and
// have the rest made relative to the session's folders. The result ends in a newline.
std::string relative_patch(const FolderPrefixes& prefixes, std::string_view patch) {
  std::string out;
  bool first = true;
  for (auto line : text_lines(patch)) {
    // The newline goes in front of each line but the first, so the one added after the loop is the
    // only one at the end.
    if (!first) out += '\n';
    first = false;
    std::string_view prefix;
    for (std::string_view candidate : {"--- ", "+++ ", "Index: "}) {
      if (line.starts_with(candidate)) {
        prefix = candidate;
        break;
      }
    }
    if (prefix.empty()) {
      out += line;
    } else {
      out += prefix;
      out += relative_to_folder(prefixes, line.substr(prefix.size()));
    }
  }
  out += '\n';
  return out;
}

// Doesn't compare the texts: all old lines are removed and all new ones added in a single hunk.
// From "a\nb" to "c" the header is "@@ -1,2 +1,1 @@", followed by -a, -b and +c. An empty old text
// is treated as a new file.
std::string replace_diff(std::string_view path, std::string_view before, std::string_view after) {
  if (before.empty()) return new_file_diff(path, after);
  auto old_lines = text_lines(before);
  auto new_lines = text_lines(after);
  std::string diff = "--- a/" + std::string(path) + "\n+++ b/" + std::string(path) + "\n@@ -1," +
                     std::to_string(old_lines.size()) + " +1," + std::to_string(new_lines.size()) + " @@\n";
  for (auto line : old_lines) (diff += '-').append(line) += '\n';
  for (auto line : new_lines) (diff += '+').append(line) += '\n';
  return diff;
}

std::vector<SessionEvent> OpenCodeAdapter::on_line(std::string_view line) {
  auto parsed = reader_.object_line(line);
  if (!parsed) return plain_text_line(line);
  std::vector<SessionEvent> out;
  // Any type of line can bring the session id. The flag is set only once an id is found, and the
  // check stands ahead of the type branches so that SessionStarted precedes the line's other
  // events.
  if (!session_reported_) {
    if (auto id = string_field(*parsed, "sessionID")) {
      session_id_ = std::move(id);
      session_reported_ = true;
      out.push_back(se::SessionStarted{.agent = "opencode", .native_session_id = session_id_});
    }
  }
  // With a null view in place of a missing part, the lookups below find nothing and need no
  // checks.
  JsonView part = parsed->member("part").value_or(JsonView::null());
  auto type = string_field(*parsed, "type");
  if (type == "text") {
    std::string text = string_field(part, "text").value_or("");
    std::string_view trimmed = trim_unicode_space(text);
    // Returns out rather than an empty list, since SessionStarted may already be in it.
    if (trimmed.empty()) return out;
    auto message_id = string_field(part, "messageID");
    if (!message_id) message_id = string_field(part, "id");
    // The event holds all the message's parts so far, not just this one. Parts are joined by
    // messageID; a part without it goes by its own id.
    out.push_back(se::Message{message_id.value_or(""), message_texts_.add(message_id.value_or(""), trimmed)});
  } else if (type == "reasoning") {
    std::string text = string_field(part, "text").value_or("");
    std::string_view trimmed = trim_unicode_space(text);
    if (!trimmed.empty()) out.push_back(se::Reasoning{std::string(trimmed)});
  } else if (type == "error") {
    out.push_back(se::Error{error_line_message(*parsed)});
  } else if (type == "permission") {
    // The tool and the pattern may each come under two names, and the first one found is used. The
    // pattern, not the tool's full input, becomes the denial's input.
    JsonView asked = parsed->member("permission").value_or(JsonView::null());
    auto tool = string_field(asked, "type");
    if (!tool) tool = string_field(asked, "permission");
    auto input = asked.member("pattern");
    if (!input) input = asked.member("patterns");
    out.push_back(se::PermissionDenied{.tool = tool.value_or("permission"),
                                       .step_id = string_field(asked, "callID"),
                                       .input = input ? std::optional(input->to_json()) : std::nullopt});
  } else if (type == "step_finish") {
    on_step_finish(part, out);
  } else if (type == "tool_use") {
    on_tool_use(part, out);
  }
  return out;
}

void OpenCodeAdapter::on_step_finish(JsonView part, std::vector<SessionEvent>& out) {
  if (!part.is_object()) return;
  // Added before the reason is checked, so steps that end for another reason still count. With 100
  // input and 50 cache-read tokens in one step and 200 input in the next, the report says 350.
  input_tokens_ += count_at(part, {"tokens", "input"}) + count_at(part, {"tokens", "cache", "read"});
  output_tokens_ += count_at(part, {"tokens", "output"});
  if (auto cost = part.member("cost"); cost && cost->is_number()) cost_ += *cost->number();
  if (string_field(part, "reason") != "stop") return;
  out.push_back(se::Usage{.input_tokens = input_tokens_,
                          .output_tokens = output_tokens_,
                          .cost_usd = cost_ > 0 ? std::optional(cost_) : std::nullopt});
  out.push_back(se::TurnCompleted{.is_error = false});
}

void OpenCodeAdapter::on_tool_use(JsonView part, std::vector<SessionEvent>& out) {
  auto state = object_member(part, "state");
  // Without a state there is neither input nor status to go by, so the line is dropped before any
  // id is recorded.
  if (!part.is_object() || !state) return;
  auto call_id = string_field(part, "callID");
  if (!call_id) call_id = string_field(part, "id");
  std::string id = call_id.value_or("");
  std::string tool = string_field(part, "tool").value_or("tool");
  JsonView input = state->member("input").value_or(JsonView::null());
  auto status = string_field(*state, "status");
  auto meta = object_member(state, "metadata");
  // Metadata may be nested one level deep; exit code, output and diffs are looked for on both
  // levels.
  auto inner_meta = object_member(meta, "metadata");
  auto path = string_field(input, "filePath");
  if (!path) path = string_field(input, "path");
  if (path) path = relative_to_folder(prefixes_, *path);

  ToolGroup group = tool_group(tool);
  if (group == ToolGroup::todo_write) {
    if (auto todos = input.member("todos"))
      out.push_back(se::PlanUpdated{todo_items(*todos)});
    return;
  }
  if (group == ToolGroup::todo_read) return;

  bool is_command = group == ToolGroup::command;
  // Only the first line for this id starts the step, even if that line already says completed;
  // title and input come from there.
  if (started_steps_.insert(id).second) {
    auto [kind, title] = step_shape(group, tool, input, path.value_or(""));
    out.push_back(se::StepStarted{.step_id = id,
                                  .kind = kind,
                                  .title = std::string(trim_unicode_space(title)),
                                  .command = is_command ? string_field(input, "command") : std::nullopt,
                                  .path = path,
                                  .input = input.to_json()});
  }
  // The order matters: the id is put in finished_steps_ only if the status is final. Were it
  // inserted first, a running line would mark the call as finished and its real end would be lost.
  if ((status != "completed" && status != "error") || !finished_steps_.insert(id).second) return;

  // The inner level is asked first for the exit code.
  auto exit_code = exit_code_value(inner_meta ? inner_meta->member("exit") : std::nullopt);
  if (!exit_code) exit_code = exit_code_value(meta ? meta->member("exit") : std::nullopt);
  std::string output = string_field(*state, "output").value_or("");
  // Metadata is used only when the state's own output is missing or empty, and the inner level
  // only when the outer has no output field.
  if (output.empty()) {
    auto from_meta = meta ? string_field(*meta, "output") : std::nullopt;
    if (!from_meta && inner_meta) from_meta = string_field(*inner_meta, "output");
    output = from_meta.value_or("");
  }
  auto cut_output = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional(cut_text(text, output_limit));
  };

  StepStatus step_status;
  std::vector<FileChange> files;
  if (status == "error") {
    std::string error = string_field(*state, "error").value_or("");
    // The error stands first, followed by any output on a new line; an empty one of the two leaves
    // no blank line.
    output = joined_non_empty({error, output});
    // The last wording is the one current OpenCode releases give for a "deny" rule.
    bool refused = error.find("cannot ask the user for permission") != std::string::npos ||
                   (error.find("permission") != std::string::npos && error.find("rejected") != std::string::npos) ||
                   error.find("specified a rule which prevents you from using") != std::string::npos;
    if (refused) {
      // Nobody could be asked: the call was declined, not broken.
      out.push_back(se::StepCompleted{.step_id = id, .status = StepStatus::declined, .output = cut_output(output)});
      if (is_command) {
        std::string command(trim_unicode_space(string_field(input, "command").value_or("")));
        // With no command there is nothing to name in a denial; the step was already completed as
        // declined above.
        if (command.empty()) return;
        // Just the command is passed on, without the input's other fields, and the tool is called
        // "Bash" whether it came as bash or shell.
        Json only_command = Json::object();
        only_command["command"] = command;
        out.push_back(se::PermissionDenied{.tool = "Bash", .step_id = id, .input = std::move(only_command)});
      } else {
        // Both web tools are reported as "WebFetch"; the others keep their own name.
        out.push_back(se::PermissionDenied{
            .tool = group == ToolGroup::web ? std::string("WebFetch") : tool, .step_id = id, .input = input.to_json()});
      }
      return;
    }
    step_status = StepStatus::error;
  } else {
    // A call reported as completed still counts as an error if its exit code is not 0.
    step_status = exit_code && *exit_code != 0 ? StepStatus::error : StepStatus::ok;
    if (group == ToolGroup::file) files = tool_files(tool, input, path.value_or(""), meta, inner_meta);
  }
  std::optional<std::int32_t> reported_exit;
  // Only commands report an exit code. When none was given, an ok step gets 0, but a failed one
  // gets none, since its true code isn't known.
  if (is_command) reported_exit = exit_code ? exit_code : step_status == StepStatus::ok ? std::optional(0) : std::nullopt;
  out.push_back(se::StepCompleted{.step_id = id,
                                  .status = step_status,
                                  .output = cut_output(output),
                                  .exit_code = reported_exit,
                                  .files = std::move(files)});
}

// Takes the first source that yields something: the inner list of files, a ready diff, the texts
// before and after, the content given to write, and last the bare path.
std::vector<FileChange> OpenCodeAdapter::tool_files(const std::string& tool, JsonView input,
                                                    const std::string& path, std::optional<JsonView> meta,
                                                    std::optional<JsonView> inner_meta) const {
  std::vector<FileChange> files;
  auto listed = inner_meta ? inner_meta->member("files") : std::nullopt;
  if (listed) {
    for (JsonView entry : *listed) {
      auto name = string_field(entry, "file");
      if (!name) name = string_field(entry, "path");
      if (!name) continue;
      auto patch = string_field(entry, "patch");
      files.push_back({relative_to_folder(prefixes_, *name), change_from_status(string_field(entry, "status")),
                       patch ? std::optional(relative_patch(prefixes_, *patch)) : std::nullopt});
    }
  }
  // Tested on the result and not on the list, so a list whose entries all lack a name falls
  // through to the other sources.
  if (!files.empty()) return files;

  // Here the outer level goes first, and the inner one only fills a gap.
  auto diff = meta ? string_field(*meta, "diff") : std::nullopt;
  if (!diff && inner_meta) diff = string_field(*inner_meta, "diff");
  auto filediff = meta ? meta->member("filediff") : std::nullopt;
  if (!filediff && inner_meta) filediff = inner_meta->member("filediff");
  if (diff) {
    files.push_back({path, FileChangeKind::update, relative_patch(prefixes_, *diff)});
  } else if (filediff) {
    std::string before = string_field(*filediff, "before").value_or("");
    std::string after = string_field(*filediff, "after").value_or("");
    // An empty old text means a new file, in step with replace_diff, which then writes a new-file
    // diff.
    files.push_back({path, before.empty() ? FileChangeKind::add : FileChangeKind::update,
                     replace_diff(path, before, after)});
  } else if (tool == "write") {
    files.push_back({path, FileChangeKind::add, new_file_diff(path, string_field(input, "content").value_or(""))});
  } else if (!path.empty()) {
    files.push_back({path, FileChangeKind::update, std::nullopt});
  }
  return files;
}

}  // namespace vorn
