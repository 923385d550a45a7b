#pragma once
// Codex's `exec --json` events as session events.
#include "workspace/adapters/agent_adapter.hpp"

#include <optional>
#include <set>
#include <string>

namespace vorn {

class CodexAdapter final : public AgentAdapter {
 public:
  explicit CodexAdapter(FolderPrefixes prefixes) : prefixes_(std::move(prefixes)) {}
  std::vector<SessionEvent> on_line(std::string_view line) override;

 private:
  void on_item(JsonView item, bool completed, std::vector<SessionEvent>& out);
  // Each item gets exactly one step.started, from whichever of its lines comes first.
  void start_step_once(const std::string& id, StepKind kind, std::string title, std::optional<std::string> command,
                       std::optional<std::string> path, std::vector<SessionEvent>& out);

  JsonLineReader reader_;
  FolderPrefixes prefixes_;
  std::optional<std::string> session_id_;
  std::set<std::string> started_steps_;
};

}  // namespace vorn
