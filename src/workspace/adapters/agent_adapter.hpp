#pragma once
// The interface that turns one line of an agent's standard output into session events, and
// the helpers the three agents' adapters share.
#include "core/agent.hpp"
#include "core/json.hpp"
#include "workspace/adapters/json_line.hpp"
#include "workspace/session_event.hpp"

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class AgentAdapter {
 public:
  virtual ~AgentAdapter() = default;
  // One line without its line ending; the events it yields, in order (often none). Never fails.
  virtual std::vector<SessionEvent> on_line(std::string_view line) = 0;
};

// The spellings under which a turn's folder can appear in an agent's paths, longest first.
using FolderPrefixes = std::vector<std::string>;

FolderPrefixes folder_prefixes(const std::filesystem::path& folder);
// Appends one spelling (trailing "/" removed; empty or known ones skipped) and keeps the order.
void add_folder_prefix(FolderPrefixes& prefixes, std::string_view path);

std::unique_ptr<AgentAdapter> make_agent_adapter(Agent agent, FolderPrefixes prefixes);

// What a line that is not a JSON object gives: a notice for plain text, nothing otherwise.
std::vector<SessionEvent> plain_text_line(std::string_view line);

// The member `name` of an object when it is a JSON text.
std::optional<std::string> string_field(JsonView object, std::string_view name);
// The same for a Json value, for lines read before they reach an adapter.
std::optional<std::string> string_field(const Json& object, std::string_view name);
// The value reached by walking object members by name; nothing when a step is missing.
std::optional<JsonView> json_member(JsonView value, std::initializer_list<std::string_view> path);
// The text reached that way.
std::optional<std::string> text_at(JsonView value, std::initializer_list<std::string_view> path);
// A non-negative integer member, 0 when missing or anything else.
std::uint64_t count_at(JsonView value, std::initializer_list<std::string_view> path);
// An integer taken as a signed 32-bit value; nothing for anything else.
std::optional<std::int32_t> exit_code_value(std::optional<JsonView> value);
// The boolean member `name` is true.
bool flag_at(JsonView object, std::string_view name);

std::string relative_to_folder(const FolderPrefixes& prefixes, std::string_view path);
// At most `max_bytes` at a character boundary, "…" added when cut.
std::string cut_text(std::string_view text, std::size_t max_bytes);
std::vector<PlanItem> todo_items(JsonView value);
std::string new_file_diff(std::string_view path, std::string_view content);

// The text members `text` of the object elements of an array, joined with "\n"; nothing when
// the value is not an array.
std::optional<std::string> joined_texts(std::optional<JsonView> value);

// Step titles both Claude Code and OpenCode build the same way from a tool's input.
std::string command_step_title(JsonView input, const std::string& tool);  // description, command, tool
std::string search_step_title(JsonView input, const std::string& tool);   // tool and pattern or path
std::string task_step_title(JsonView input);                              // description or "Sub-agent"

inline constexpr std::size_t title_limit = 120;
inline constexpr std::size_t output_limit = 64000;
inline constexpr std::size_t notice_limit = 500;

}  // namespace vorn
