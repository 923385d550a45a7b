/*
 * Holds what the agents' output adapters share: choosing the adapter, reading optional members out
 * of parsed JSON, and shaping text for session events. A turn's folder is first turned into a list
 * of its spellings, which the chosen adapter takes over and which relative_to_folder later tries
 * in order to shorten paths. The JSON readers answer a missing or wrongly typed member with an
 * empty value, zero or false, so callers chain fallbacks instead of handling errors. The title,
 * plan and diff builders rest on those readers and on cut_text. No state is kept here between
 * calls.
 */
#include "workspace/adapters/agent_adapter.hpp"

#include "workspace/adapters/claude_adapter.hpp"
#include "workspace/adapters/codex_adapter.hpp"
#include "workspace/adapters/opencode_adapter.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <limits>

namespace vorn {

void add_folder_prefix(FolderPrefixes& prefixes, std::string_view path) {
  std::string text = utf8_lossy(path);
  while (!text.empty() && text.back() == '/') text.pop_back();
  // The root folder "/" is empty by now, so it adds no prefix and paths below it stay absolute.
  if (text.empty() || std::find(prefixes.begin(), prefixes.end(), text) != prefixes.end()) return;
  prefixes.push_back(std::move(text));
  // relative_to_folder takes the first prefix that fits, so the longest must lead: with "/w/app"
  // before "/w", "/w/app/x.cpp" becomes "x.cpp", not "app/x.cpp".
  std::stable_sort(prefixes.begin(), prefixes.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

FolderPrefixes folder_prefixes(const std::filesystem::path& folder) {
  FolderPrefixes prefixes;
  const std::string& given = folder.native();
  add_folder_prefix(prefixes, given);
  std::error_code error;
  // The error_code form doesn't throw when the folder can't be resolved; the spelling as given is
  // then kept without a canonical one.
  auto canonical = std::filesystem::canonical(folder, error);
  if (!error) add_folder_prefix(prefixes, canonical.native());
  // The same folder as seen through the system's /private links (/tmp, /var).
  std::string_view text = given;
  if (text.size() > 8 && text.starts_with("/private/")) {
    // Nine characters go and the slash is put back: "/private/tmp/a" also gives "/tmp/a".
    add_folder_prefix(prefixes, "/" + std::string(text.substr(9)));
  } else if (text.size() >= 5 && (text.starts_with("/tmp/") || text.starts_with("/var/"))) {
    add_folder_prefix(prefixes, "/private" + std::string(text));
  }
  return prefixes;
}

std::unique_ptr<AgentAdapter> make_agent_adapter(Agent agent, FolderPrefixes prefixes) {
  switch (agent) {
    case Agent::claude: return std::make_unique<ClaudeAdapter>(std::move(prefixes));
    case Agent::codex: return std::make_unique<CodexAdapter>(std::move(prefixes));
    case Agent::opencode: return std::make_unique<OpenCodeAdapter>(std::move(prefixes));
  }
  // Reached only by a value outside the enumerators; each case above returns, so prefixes has not
  // been moved from yet.
  return std::make_unique<ClaudeAdapter>(std::move(prefixes));
}

std::vector<SessionEvent> plain_text_line(std::string_view line) {
  std::string_view trimmed = trim_unicode_space(line);
  // A leading "{" marks an attempt at a JSON object, so even a broken one is dropped rather than
  // shown as a notice.
  if (trimmed.empty() || trimmed.front() == '{') return {};
  return {session_event::Notice{cut_text(trimmed, notice_limit)}};
}

std::optional<std::string> string_field(JsonView object, std::string_view name) {
  auto found = object.member(name);
  if (!found || !found->is_string()) return std::nullopt;
  return std::string(found->text());
}

std::optional<std::string> string_field(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<JsonView> json_member(JsonView value, std::initializer_list<std::string_view> path) {
  // An empty path yields the value itself.
  std::optional<JsonView> at = value;
  for (auto name : path) {
    at = at->member(name);
    if (!at) return std::nullopt;
  }
  return at;
}

std::optional<std::string> text_at(JsonView value, std::initializer_list<std::string_view> path) {
  auto at = json_member(value, path);
  if (!at || !at->is_string()) return std::nullopt;
  return std::string(at->text());
}

std::uint64_t count_at(JsonView value, std::initializer_list<std::string_view> path) {
  auto at = json_member(value, path);
  return at ? at->non_negative_integer().value_or(0) : 0;
}

std::optional<std::int32_t> exit_code_value(std::optional<JsonView> value) {
  if (!value) return std::nullopt;
  if (auto number = value->non_negative_integer()) {
    if (*number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    // Keeps the low 32 bits, so an exit code reported unsigned as 4294967295 comes out as -1.
    return static_cast<std::int32_t>(*number);
  }
  if (auto number = value->negative_integer()) return static_cast<std::int32_t>(*number);
  return std::nullopt;
}

bool flag_at(JsonView object, std::string_view name) {
  auto flag = object.member(name);
  return flag && flag->is_true();
}

std::string relative_to_folder(const FolderPrefixes& prefixes, std::string_view path) {
  for (const auto& prefix : prefixes) {
    if (!path.starts_with(prefix)) continue;
    std::string_view rest = path.substr(prefix.size());
    if (rest.empty()) return ".";
    // A prefix counts only at a path boundary: "/w/app" leaves "2/x" of "/w/app2/x", which has no
    // leading slash, so the next prefix is tried.
    if (rest.front() == '/') return std::string(rest.substr(1));
  }
  return std::string(path);
}

std::string cut_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[cut] is the first byte left out. While it continues a UTF-8 character, the cut moves back
  // to that character's start: "aé" cut at 2 bytes keeps only "a". The ellipsis adds three bytes
  // beyond max_bytes.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "\xE2\x80\xA6";
  return out;
}

std::vector<PlanItem> todo_items(JsonView value) {
  std::vector<PlanItem> items;
  for (JsonView element : value) {
    auto text = string_field(element, "content");
    if (!text) text = string_field(element, "text");
    if (!text) continue;
    PlanStatus status = PlanStatus::pending;
    auto named = string_field(element, "status");
    // A missing status equals neither name, so it falls through to the boolean below.
    if (named == "done" || named == "completed") {
      status = PlanStatus::completed;
    } else if (named == "active" || named == "in_progress") {
      status = PlanStatus::in_progress;
    } else {
      // Covers items that carry a "completed" flag instead of a known status; without it they stay
      // pending.
      if (flag_at(element, "completed")) status = PlanStatus::completed;
    }
    items.push_back({std::move(*text), status});
  }
  return items;
}

std::string new_file_diff(std::string_view path, std::string_view content) {
  auto lines = text_lines(content);
  std::string diff = "--- /dev/null\n+++ b/";
  diff += path;
  diff += "\n@@ -0,0 +1," + std::to_string(lines.size()) + " @@\n";
  for (auto line : lines) {
    diff += '+';
    diff += line;
    diff += '\n';
  }
  // Diff notation for a last line without a newline; without it the diff would describe a file
  // that ends in one.
  if (!content.empty() && content.back() != '\n') diff += "\\ No newline at end of file\n";
  return diff;
}

std::string command_step_title(JsonView input, const std::string& tool) {
  if (auto description = string_field(input, "description")) return cut_text(*description, title_limit);
  // The command is returned whole; title_limit applies only to the description.
  if (auto command = string_field(input, "command")) return *command;
  return tool;
}

std::string search_step_title(JsonView input, const std::string& tool) {
  auto pattern = string_field(input, "pattern");
  return tool + " " + cut_text(pattern ? *pattern : string_field(input, "path").value_or(""), title_limit);
}

std::string task_step_title(JsonView input) {
  auto description = string_field(input, "description");
  return description ? cut_text(*description, title_limit) : std::string("Sub-agent");
}

std::optional<std::string> joined_texts(std::optional<JsonView> value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::string joined;
  // A flag rather than a test for empty text, so an empty first element still gets its separator:
  // "" and "a" give "\na".
  bool first = true;
  for (JsonView element : *value) {
    auto text = string_field(element, "text");
    if (!text) continue;
    if (!first) joined += '\n';
    joined += *text;
    first = false;
  }
  // An array without texts gives an empty string, distinct from the nothing returned for a value
  // that is no array.
  return joined;
}

}  // namespace vorn
