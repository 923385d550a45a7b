#pragma once
// Claude Code's stream JSON (and its stored transcript lines) as session events.
#include "workspace/adapters/agent_adapter.hpp"
#include "workspace/adapters/message_texts.hpp"

#include <map>
#include <optional>
#include <string>

namespace vorn {

class ClaudeAdapter final : public AgentAdapter {
 public:
  explicit ClaudeAdapter(FolderPrefixes prefixes) : prefixes_(std::move(prefixes)) {}
  std::vector<SessionEvent> on_line(std::string_view line) override;

 private:
  struct PendingTool {
    std::string name;
    std::optional<std::string> path;
  };

  void on_system(JsonView line, std::vector<SessionEvent>& out);
  void on_stream_event(JsonView line, std::vector<SessionEvent>& out);
  void on_assistant(JsonView line, std::vector<SessionEvent>& out);
  void on_tool_use(JsonView block, std::vector<SessionEvent>& out);
  void on_tool_results(JsonView line, std::vector<SessionEvent>& out);

  JsonLineReader reader_;
  FolderPrefixes prefixes_;
  std::optional<std::string> session_id_;
  std::optional<std::string> current_message_id_;
  MessageTexts message_texts_;
  std::map<std::string, PendingTool> pending_tools_;
};

// The events of a `result` line: usage, refused tools, and the turn's end.
std::vector<SessionEvent> claude_result_events(JsonView line);

}  // namespace vorn
